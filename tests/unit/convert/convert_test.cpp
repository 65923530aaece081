// convert_to with stand-in pandoc programs (small shell scripts run as real child processes), in a
// temporary folder of the test's own: the target table, the scratch folders and their numbers,
// what pandoc is given, and how its exit, its output and its failures decide the answer.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/call_helpers.hpp"
#include "tests/support/temp_dir.hpp"
#include "vault/convert.hpp"

using namespace norvel;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps bytes such as \r unchanged, which the exact comparisons of input.md and the
// record depend on.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a script of the test in pandoc's place, through the real child-process runner.
class ScriptPandoc : public vault::PandocRunner {
public:
    explicit ScriptPandoc(std::string program) : program_(std::move(program)) {}
    // When lookup_error is set, lookup fails with that text; otherwise it returns the program path
    // given at construction.
    std::expected<std::string, std::string> lookup() override {
        if (lookup_error) return std::unexpected(*lookup_error);
        return program_;
    }
    // Records the spec for later checks, then starts a real child whose events flow from the
    // sender given to platform::spawn into the receiver handed back.
    std::expected<Started, std::string> spawn(const platform::ProcessSpec& spec) override {
        seen = spec;
        auto [sender, receiver] = platform::make_channel<platform::ProcessEvent>();
        auto child = platform::spawn(spec, std::move(sender));
        if (!child) return std::unexpected(child.error().text);
        return Started{std::move(*child), std::move(receiver)};
    }
    std::optional<std::string> lookup_error;
    platform::ProcessSpec seen;

private:
    std::string program_;
};

// Delivers fixed events, as a sidecar service whose stream reports a failure would.
class ScriptedEvents : public vault::PandocRunner {
public:
    explicit ScriptedEvents(std::vector<platform::ProcessEvent> events) : events_(std::move(events)) {}
    std::expected<std::string, std::string> lookup() override { return std::string("pandoc"); }
    // Every event is queued before the receiver is returned, and no child handle is given, so
    // convert_markdown sees only the stream.
    std::expected<Started, std::string> spawn(const platform::ProcessSpec&) override {
        auto [sender, receiver] = platform::make_channel<platform::ProcessEvent>();
        for (auto& e : events_) sender.send(e);
        return Started{nullptr, std::move(receiver)};
    }

private:
    std::vector<platform::ProcessEvent> events_;
};

class Convert : public ::testing::Test {
protected:
    // Pointing TMPDIR at a folder of the test makes every scratch folder land under tmp_, where
    // scratch_folders lists them. The previous value is kept for TearDown.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old) old_tmpdir_ = old;
        tmp_ = root_.path() / "tmp";
        fs::create_directories(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        app_.resources = root_.path() / "app";
    }
    void TearDown() override {
        if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    // A stand-in pandoc: `body` runs with pandoc's arguments; $3 is the output file.
    std::string script(const std::string& body) {
        // Each script gets a new numbered name, and owner_all sets the execute bit so the script
        // can be run directly through its shebang line.
        fs::path p = root_.path() / ("pandoc-" + std::to_string(++scripts_));
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }
    // Gives the scratch folder name convert_markdown is expected to use: norvel4-, the process id
    // and the counter value, so the first conversion in a test maps to tmp/norvel4-<pid>-0.
    fs::path scratch(std::uint64_t n) const { return tmp_ / ("norvel4-" + std::to_string(::getpid()) + "-" + std::to_string(n)); }
    std::vector<std::string> scratch_folders() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir root_;
    fs::path tmp_;
    std::optional<std::string> old_tmpdir_;
    test::FakeApp app_;
    int scripts_ = 0;
};

}  // namespace

TEST(ConvertAnswer, BytesAreAJsonArrayOfNumbers) {
    EXPECT_EQ(vault::bytes_to_json(std::vector<std::uint8_t>{}), "[]");
    // Each byte becomes its decimal value, joined by commas without spaces; an empty input gives
    // the empty array.
    EXPECT_EQ(vault::bytes_to_json(std::vector<std::uint8_t>{0, 9, 10, 99, 100, 200, 255}), "[0,9,10,99,100,200,255]");
}

TEST_F(Convert, TargetsOutsideTheTableAreRefusedBeforeAnythingIsMade) {
    ScriptPandoc pandoc(script("exit 0"));
    // Matching is exact, so different case, surrounding spaces and the empty string all fail the
    // same way.
    for (std::string target : {"PDF", "docx", "", "word ", " html", "Word"}) {
        auto r = vault::convert_markdown("# A\n", target, app_, pandoc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "unsupported target: " + target);
    }
    // The counter staying at 0 and tmp_ staying empty show that refusal happens before a scratch
    // folder number is taken.
    EXPECT_EQ(vault::CONVERT_DIR_COUNTER.load(), 0u);
    EXPECT_TRUE(scratch_folders().empty());
}

TEST_F(Convert, TheArgumentListWorkingFolderAndFontsPandocIsGiven) {
    // Each row: target, whether the resource folder resolves, the arguments after the common four.
    const fs::path reference = root_.path() / "app" / "resources/reference.docx";
    struct Row {
        std::string target;
        bool resources;
        std::vector<std::string> extra;
    };
    const std::vector<Row> rows = {
        {"pdf", true, {"--pdf-engine=typst", "--variable=mainfont:Helvetica Neue", "--variable=monofont:Menlo"}},
        {"word", true, {"--reference-doc=" + reference.string()}},
        {"word", false, {}},
        {"html", true, {}},
    };
    const fs::path record = root_.path() / "record";
    // The script writes each argument on its own line into the record, then its working folder,
    // then TYPST_FONT_PATHS. It then writes made into the output path passed as its third
    // argument.
    std::string program = script("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record.string() +
                                 "\npwd >> " + record.string() + "\nprintf '%s\\n' \"$TYPST_FONT_PATHS\" >> " +
                                 record.string() + "\nprintf made > \"$3\"");
    std::uint64_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target + (row.resources ? "" : " without a resource folder"));
        // Without a resource folder, the word target must drop --reference-doc rather than fail.
        if (!row.resources) app_.resources.reset();
        else app_.resources = root_.path() / "app";
        ScriptPandoc pandoc(program);
        auto r = vault::convert_markdown("", row.target, app_, pandoc);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(std::string(r->begin(), r->end()), "made");

        // n follows the scratch numbers in step with the conversions, one per row.
        fs::path dir = scratch(n++);
        std::string ext = row.target == "word" ? "docx" : row.target;
        // The common four are input.md, -o, the output file with the target's extension (docx for
        // word), and the gfm reader option. The working folder is the scratch folder itself.
        std::string expected = (dir / "input.md").string() + "\n-o\n" + (dir / ("output." + ext)).string() +
                               "\n--from=gfm+hard_line_breaks\n";
        for (const auto& a : row.extra) expected += a + "\n";
        expected += dir.string() + "\n/usr/share/fonts:/usr/local/share/fonts\n";
        EXPECT_EQ(read_file(record), expected);
        EXPECT_EQ(pandoc.seen.program, program);
        // The single added environment entry is the font path shown on the record's last line.
        EXPECT_EQ(pandoc.seen.added_env.size(), 1u);
        EXPECT_FALSE(fs::exists(dir)) << "the scratch folder of a successful conversion is removed";
    }
}

TEST_F(Convert, TheMarkdownReachesInputMdExactlyEvenWhenEmpty) {
    const fs::path copy = root_.path() / "copy";
    // The second text mixes non-ASCII, CRLF and a control byte to show that input.md is written
    // byte for byte.
    for (std::string markdown : {std::string(), std::string("# Títle\r\nline\n\x01 end")}) {
        ScriptPandoc pandoc(script("cp \"$1\" " + copy.string() + "\nprintf x > \"$3\""));
        ASSERT_TRUE(vault::convert_markdown(markdown, "html", app_, pandoc));
        EXPECT_EQ(read_file(copy), markdown);
    }
}

TEST_F(Convert, HowPandocEndsDecidesTheAnswer) {
    struct Row {
        std::string what;
        std::string body;
        std::optional<std::string> error;  // nothing: success with `output`
        std::string output;
    };
    // A failure reads "pandoc exited with", then Some(code) or None, then the standard-error bytes
    // joined unchanged, except that invalid UTF-8 becomes U+FFFD. Standard output is ignored. A
    // success answers with the output file's bytes. Exit 0 without that file gives the system's
    // error text.
    const std::vector<Row> rows = {
        {"exit 1 after one line on standard error", "echo 'unknown option --x' >&2\nexit 1",
         "pandoc exited with Some(1): unknown option --x\n", ""},
        {"lines on standard error joined as they came", "printf 'one\\r' >&2\nprintf 'two\\nthree' >&2\nexit 43",
         "pandoc exited with Some(43): one\rtwo\nthree", ""},
        {"invalid UTF-8 on standard error", "printf 'bad \\377\\n' >&2\nexit 2",
         "pandoc exited with Some(2): bad \xEF\xBF\xBD\n", ""},
        {"killed by a signal", "echo dying >&2\nkill -KILL $$", "pandoc exited with None: dying\n", ""},
        {"output on standard output", "echo 'not the document'\nprintf 'the document' > \"$3\"\necho more", std::nullopt,
         "the document"},
        {"exit 0 without an output file", "exit 0", "No such file or directory (os error 2)", ""},
        {"success with warnings on standard error", "echo 'warning: font' >&2\nprintf '%%PDF' > \"$3\"", std::nullopt,
         "%PDF"},
    };
    std::uint64_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptPandoc pandoc(script(row.body));
        auto r = vault::convert_markdown("# A\n", "pdf", app_, pandoc);
        // Each conversion takes the next scratch number, failures included, so row i uses
        // scratch(i).
        fs::path dir = scratch(n++);
        if (row.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *row.error);
            EXPECT_EQ(read_file(dir / "input.md"), "# A\n") << "a failed conversion keeps its folder and input";
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(std::string(r->begin(), r->end()), row.output);
            EXPECT_FALSE(fs::exists(dir));
        }
    }
}

TEST_F(Convert, ASidecarThatCannotBeFoundOrStartedKeepsTheInput) {
    // The path exists nowhere, so the lookup succeeds and starting the child fails with the
    // system's not-found text.
    ScriptPandoc missing((root_.path() / "no-such-pandoc").string());
    auto r = vault::convert_markdown("x", "word", app_, missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "spawn pandoc failed: No such file or directory (os error 2)");
    // input.md was written before the start failed, and the failed conversion keeps it.
    EXPECT_EQ(read_file(scratch(0) / "input.md"), "x");

    ScriptPandoc unknown(script("exit 0"));
    unknown.lookup_error = "cannot resolve the executable";
    r = vault::convert_markdown("y", "word", app_, unknown);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sidecar pandoc not found: cannot resolve the executable");
    // A lookup failure also leaves input.md in the next numbered folder, so the folder and input
    // are made before the lookup.
    EXPECT_EQ(read_file(scratch(1) / "input.md"), "y");
}

TEST_F(Convert, TheEventStreamAloneDecides) {
    using Kind = platform::ProcessEvent::Kind;
    // An error event decides, whatever follows it.
    ScriptedEvents failing({{Kind::stderr_chunk, "half\n", {}}, {Kind::error, "pipe broke", {}},
                            {Kind::terminated, "", {0, std::nullopt}}});
    // The standard-error chunk before the error is not part of the answer text.
    auto r = vault::convert_markdown("a", "html", app_, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "pandoc error: pipe broke");

    // A stream that ends without a termination goes on to the output file, here written ahead.
    fs::create_directories(scratch(1));
    std::ofstream(scratch(1) / "output.html") << "<p>a</p>";
    ScriptedEvents ended({{Kind::stdout_chunk, "x\n", {}}});
    r = vault::convert_markdown("a", "html", app_, ended);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::string(r->begin(), r->end()), "<p>a</p>");
}

TEST_F(Convert, ScratchFoldersAreNumberedInTurnWhateverTheOutcome) {
    ScriptPandoc failing(script("exit 3"));
    ASSERT_FALSE(vault::convert_markdown("a", "html", app_, failing));
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{scratch(0).filename().string()});
    ScriptPandoc working(script("printf ok > \"$3\""));
    ASSERT_TRUE(vault::convert_markdown("b", "html", app_, working));
    // The two calls took numbers 0 and 1, which leaves the counter at 2.
    EXPECT_EQ(vault::CONVERT_DIR_COUNTER.load(), 2u);
    // The failed one stays; the successful -1 is gone.
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{scratch(0).filename().string()});
}

TEST_F(Convert, AScratchFolderThatCannotBeMadeIsTheSystemsText) {
    std::ofstream(root_.path() / "file") << "";
    ::setenv("TMPDIR", (root_.path() / "file").c_str(), 1);
    ScriptPandoc pandoc(script("exit 0"));
    auto r = vault::convert_markdown("a", "html", app_, pandoc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(Convert, TheCommandTakesItsArgumentsAndAnswersFromTheSidecarBesideTheExecutable) {
    // With no arguments, the first required key, markdown, is reported.
    auto r = test::invoke(app_, "convert_to", {});
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.answer.text, "invalid args `markdown` for command `convert_to`: command convert_to missing required key markdown");
    r = test::invoke(app_, "convert_to", {{"markdown", "a"}, {"target", 5}});
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.answer.kind, host::Answer::Kind::error);
    // A number where target's string is wanted is refused; only the prefix of the message is
    // checked.
    EXPECT_TRUE(r.answer.text.starts_with("invalid args `target` for command `convert_to`: ")) << r.answer.text;
    // Rejected arguments make no folder and take no number, since the next call below still uses
    // scratch(0).
    EXPECT_TRUE(scratch_folders().empty());

    // No pandoc is built beside the test program: the lookup still gives its path, and the start fails.
    r = test::invoke(app_, "convert_to", {{"markdown", "a"}, {"target", "html"}});
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.answer.kind, host::Answer::Kind::error);
    EXPECT_EQ(r.answer.text, "spawn pandoc failed: No such file or directory (os error 2)");
    EXPECT_EQ(read_file(scratch(0) / "input.md"), "a");
}
