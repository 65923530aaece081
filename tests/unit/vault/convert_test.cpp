// convert_to with stand-in pandoc programs (small shell scripts in a sidecar folder of the test's
// own, run as real child processes by the sidecar service), and with scripted event streams: the target table, the
// scratch folders and their numbers, what pandoc is given, and how its exit, its output and its failures decide the
// answer.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include "host/api/sidecars.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/fake_sidecars.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"
#include "vault/convert.hpp"

using namespace norvel;
namespace fs = std::filesystem;

namespace {

// Fixture that gives each case its own TMPDIR under a scratch root, a fake app whose resource
// folder lies under that root, and a sidecar service it can swap. With these, the scratch folders
// of a conversion have predictable names of the form tmp_/norvel4-<pid>-<n>.
class Convert : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous TMPDIR is kept so TearDown can restore it. A TMPDIR that was unset is
        // remembered as nullopt and unset again, rather than being set to an empty string.
        const char* old = std::getenv("TMPDIR");
        if (old) old_tmpdir_ = old;
        // Pointing TMPDIR at a fresh folder inside root_ keeps each case's scratch folders apart,
        // and lets scratch_folders() list exactly them.
        tmp_ = root_.path() / "tmp";
        fs::create_directories(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        app_.resources = root_.path() / "app";
        // The counter is process-wide: each case numbers its scratch folders from 0, also when
        // the cases share one process.
        vault::CONVERT_DIR_COUNTER.store(0);
    }
    void TearDown() override {
        if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    // Makes `body` the sidecar "pandoc" (it runs with pandoc's arguments; $3 is the output file).
    void pandoc(const std::string& body) {
        // Each call gets a new sidecars-N folder, so a later script never replaces an earlier one
        // in place, and the new service is built on the new folder.
        fs::path folder = root_.path() / ("sidecars-" + std::to_string(++scripts_));
        fs::create_directories(folder);
        std::ofstream(folder / "pandoc") << "#!/bin/sh\n" << body << "\n";
        // Giving the owner all permissions includes the execute bit, without which the script
        // could not be started as a program.
        fs::permissions(folder / "pandoc", fs::perms::owner_all);
        use(std::make_unique<host::FolderSidecars>(folder));
    }
    // The fixture owns the service and the app only borrows a raw pointer, so sidecars_ must
    // outlive every convert call that uses it.
    void use(std::unique_ptr<host::Sidecars> sidecars) {
        sidecars_ = std::move(sidecars);
        app_.services_.sidecars = sidecars_.get();
    }
    std::expected<host::Bytes, std::string> convert(std::string_view markdown, std::string_view target) {
        return vault::convert_markdown(markdown, target, app_);
    }
    // Gives the expected name of the n-th scratch folder from TMPDIR, the norvel4- prefix, this
    // process id and the counter value. For example, with pid 4242 and n 0 it gives
    // tmp_/norvel4-4242-0.
    fs::path scratch(std::uint64_t n) const {
        return tmp_ / ("norvel4-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    }
    // Returns the names of everything directly inside tmp_, sorted, so that comparisons do not
    // depend on directory order.
    std::vector<std::string> scratch_folders() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::ScratchFolder root_;
    fs::path tmp_;
    // Empty when TMPDIR was unset before the case began.
    std::optional<std::string> old_tmpdir_;
    test::FakeApp app_;
    std::unique_ptr<host::Sidecars> sidecars_;
    // Counts the calls to pandoc(), so that each call can name its own sidecars-N folder.
    int scripts_ = 0;
};

}  // namespace

// Only the exact lowercase names pdf, word and html are accepted, as the next test shows. Upper
// case, surrounding spaces, the empty name and the extension docx are all refused.
TEST_F(Convert, TargetsOutsideTheTableAreRefusedBeforeAnythingIsMade) {
    pandoc("exit 0");
    for (std::string target : {"PDF", "docx", "", "word ", " html", "Word"}) {
        auto r = convert("# A\n", target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "unsupported target: " + target);
    }
    // A counter still at 0 shows that the target check runs before a scratch number is taken.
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
    // The script writes each argument on its own line to record, then its working folder, then
    // TYPST_FONT_PATHS. Last, it leaves "made" in $3, the output path. One file then shows
    // everything pandoc was given.
    pandoc("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record.string() + "\npwd >> " + record.string() +
           "\nprintf '%s\\n' \"$TYPST_FONT_PATHS\" >> " + record.string() + "\nprintf made > \"$3\"");
    // SetUp resets the counter to 0 and each row takes the next number, so row i uses scratch(i).
    std::uint64_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target + (row.resources ? "" : " without a resource folder"));
        // Resetting resources leaves the resource folder unresolved. For word, this drops the
        // --reference-doc argument, as the third row expects.
        if (!row.resources) app_.resources.reset();
        else app_.resources = root_.path() / "app";
        auto r = convert("", row.target);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(std::string(r->begin(), r->end()), "made");

        fs::path dir = scratch(n++);
        // The word target writes output.docx; the other targets use their own name as the
        // extension.
        std::string ext = row.target == "word" ? "docx" : row.target;
        // These are the four common arguments. For example, row 0 gives <dir>/input.md, -o,
        // <dir>/output.pdf and --from=gfm+hard_line_breaks.
        std::string expected = (dir / "input.md").string() + "\n-o\n" + (dir / ("output." + ext)).string() +
                               "\n--from=gfm+hard_line_breaks\n";
        for (const auto& a : row.extra) expected += a + "\n";
        // After the arguments the record holds pandoc's working folder, which must be the scratch
        // folder itself, and then the font path list. Every target gets the font paths, not only
        // pdf.
        expected += dir.string() + "\n/usr/share/fonts:/usr/local/share/fonts\n";
        EXPECT_EQ(test::read_text(record), expected);
        EXPECT_FALSE(fs::exists(dir)) << "the scratch folder of a successful conversion is removed";
    }
}

TEST_F(Convert, TheMarkdownReachesInputMdExactlyEvenWhenEmpty) {
    const fs::path copy = root_.path() / "copy";
    // Both the empty string and a text with a carriage return, non-ASCII letters and a control
    // byte must reach input.md byte for byte.
    for (std::string markdown : {std::string(), std::string("# Títle\r\nline\n\x01 end")}) {
        // $1 is the input path. The script copies it aside because a successful conversion removes
        // its scratch folder.
        pandoc("cp \"$1\" " + copy.string() + "\nprintf x > \"$3\"");
        ASSERT_TRUE(convert(markdown, "html"));
        EXPECT_EQ(test::read_text(copy), markdown);
    }
}

// Each row is one way the pandoc process can end, with the error text or output it must lead to.
// The error names the exit code as Some(n), or None when a signal ended the process, followed by
// standard error exactly as written.
TEST_F(Convert, HowPandocEndsDecidesTheAnswer) {
    struct Row {
        std::string what;
        std::string body;
        std::optional<std::string> error;  // nothing: success with `output`
        std::string output;
    };
    // Only the exit status and the file at $3 decide the answer. Standard output is dropped, and
    // standard error after exit 0 is no failure. Exit 0 with no output file fails with the error
    // from reading that file.
    const std::vector<Row> rows = {
        {"exit 1 after one line on standard error", "echo 'unknown option --x' >&2\nexit 1",
         "pandoc exited with Some(1): unknown option --x\n", ""},
        {"lines on standard error joined as they came", "printf 'one\\r' >&2\nprintf 'two\\nthree' >&2\nexit 43",
         "pandoc exited with Some(43): one\rtwo\nthree", ""},
        {"invalid UTF-8 on standard error", "printf 'bad \\377\\n' >&2\nexit 2",
         "pandoc exited with Some(2): bad \xEF\xBF\xBD\n", ""},
        {"killed by a signal", "echo dying >&2\nkill -KILL $$", "pandoc exited with None: dying\n", ""},
        {"output on standard output", "echo 'not the document'\nprintf 'the document' > \"$3\"\necho more",
         std::nullopt, "the document"},
        {"exit 0 without an output file", "exit 0", "No such file or directory (os error 2)", ""},
        {"success with warnings on standard error", "echo 'warning: font' >&2\nprintf '%%PDF' > \"$3\"", std::nullopt,
         "%PDF"},
    };
    std::uint64_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pandoc(row.body);
        auto r = convert("# A\n", "pdf");
        // Every row, failed or not, takes the next scratch number, so dir is this row's folder.
        fs::path dir = scratch(n++);
        // On failure the folder and its input.md stay, so the error can be looked into; on success
        // the folder is gone.
        if (row.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *row.error);
            EXPECT_EQ(test::read_text(dir / "input.md"), "# A\n") << "a failed conversion keeps its folder and input";
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(std::string(r->begin(), r->end()), row.output);
            EXPECT_FALSE(fs::exists(dir));
        }
    }
}

// Two ways the start can fail before pandoc runs. Both leave the scratch folder with its input, so
// input.md is written before the sidecar is looked up.
TEST_F(Convert, ASidecarThatCannotBeFoundOrStartedKeepsTheInput) {
    // With an empty folder the lookup still gives a path, but nothing is there, so starting the
    // process fails with ENOENT.
    use(std::make_unique<host::FolderSidecars>(root_.path() / "empty"));
    auto r = convert("x", "word");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "spawn pandoc failed: No such file or directory (os error 2)");
    EXPECT_EQ(test::read_text(scratch(0) / "input.md"), "x");

    // A service built on an error makes the lookup itself fail, and that failure is worded
    // differently from a failed start.
    use(std::make_unique<host::FolderSidecars>(std::unexpected(std::string("cannot resolve the executable"))));
    r = convert("y", "word");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sidecar pandoc not found: cannot resolve the executable");
    // The second attempt takes number 1 even though number 0 failed.
    EXPECT_EQ(test::read_text(scratch(1) / "input.md"), "y");
}

// A scripted fake service replays events instead of running a process, using one script per start,
// in order. The first start meets an error; the second gets a stream that is cut short.
TEST_F(Convert, TheEventStreamAloneDecides) {
    using Kind = platform::ProcessEvent::Kind;
    auto fake = std::make_unique<test::FakeSidecars>();
    // An error event decides, whatever follows it.
    test::FakeSidecars::Script failing;
    // The stderr chunk before the error plays no part: the answer is "pandoc error: " followed by
    // the error event's text.
    failing.events = {
        {Kind::stderr_chunk, "half\n", {}}, {Kind::error, "pipe broke", {}}, {Kind::terminated, "", {0, std::nullopt}}};
    fake->script(failing);
    // A stream that ends without a termination goes on to the output file, here left by the start.
    test::FakeSidecars::Script unfinished;
    unfinished.events = {{Kind::stdout_chunk, "x\n", {}}};
    // The effect runs when the command starts. It writes the output file into the working folder
    // it was given, doing what pandoc would.
    unfinished.effect = [](const platform::ProcessSpec& command) {
        std::ofstream(*command.working_dir / "output.html") << "<p>a</p>";
    };
    fake->script(unfinished);
    // A reference is kept before ownership moves into the fixture, so the recorded lookups and
    // commands can still be read afterwards.
    test::FakeSidecars& sidecars = *fake;
    use(std::move(fake));

    auto r = convert("a", "html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "pandoc error: pipe broke");

    r = convert("a", "html");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::string(r->begin(), r->end()), "<p>a</p>");

    // What the service was asked for: the sidecar "pandoc", in the scratch folder, with the fonts.
    ASSERT_EQ(sidecars.commands.size(), 2u);
    // Each conversion looks the sidecar up by name again. The program path comes from the fake's
    // lookup, and the working folder is that call's scratch folder.
    EXPECT_EQ(sidecars.looked_up, (std::vector<std::string>{"pandoc", "pandoc"}));
    EXPECT_EQ(sidecars.commands[0].program, "/opt/norvel/pandoc");
    EXPECT_EQ(sidecars.commands[0].working_dir, scratch(0));
    EXPECT_EQ(sidecars.commands[0].added_env, (std::vector<std::pair<std::string, std::string>>{
                                                  {"TYPST_FONT_PATHS", "/usr/share/fonts:/usr/local/share/fonts"}}));
    EXPECT_EQ(sidecars.commands[0].input, platform::ProcessSpec::Input::pipe);
}

// A failed conversion followed by a successful one takes numbers 0 and 1, which leaves the counter
// at 2.
TEST_F(Convert, ScratchFoldersAreNumberedInTurnWhateverTheOutcome) {
    pandoc("exit 3");
    ASSERT_FALSE(convert("a", "html"));
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{scratch(0).filename().string()});
    pandoc("printf ok > \"$3\"");
    ASSERT_TRUE(convert("b", "html"));
    EXPECT_EQ(vault::CONVERT_DIR_COUNTER.load(), 2u);
    // The failed one stays, for the user's eyes only; the successful -1 is gone.
    EXPECT_EQ(scratch_folders(), std::vector<std::string>{scratch(0).filename().string()});
    // The folder that stays is owner-only (0700) and its input.md is owner read-write (0600), so
    // other accounts cannot read the note left behind.
    EXPECT_EQ(fs::status(scratch(0)).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(scratch(0) / "input.md").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// As another account, root first puts a folder open to all, a folder holding a FIFO, and a link at
// the next three scratch names. The conversion must pass over all three untouched and make its own
// folder at number 3.
TEST_F(Convert, WhatAnotherAccountPutUnderTheNextNamesIsPassedOverUntouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
    // A temporary folder shared by every account, as /tmp is.
    ::chmod(tmp_.c_str(), 01777);
    // The file that the link in -0 leads to; it must keep its text.
    const fs::path victim = test::write_file(root_.path() / "victim.md", "precious\n");
    // Made as the other account, with nothing but system calls in its process.
    const std::string open_folder = scratch(0), link_input = scratch(0) / "input.md", fifo_folder = scratch(1),
                      fifo_input = scratch(1) / "input.md", theirs = tmp_ / "theirs", link_folder = scratch(2),
                      victim_path = victim;
    // The lambda runs in the other account's process. Its chain of && stops at the first failed
    // call, and the whole setup must succeed.
    ASSERT_TRUE(test::as_other_account([&] {
        // -0: an open folder whose "input.md" leads to a file of the user's; -1: a FIFO as
        // "input.md", to feed pandoc their text or hang the writer; -2: a link to their folder.
        return ::mkdir(open_folder.c_str(), 0777) == 0 && ::chmod(open_folder.c_str(), 0777) == 0 &&
               ::symlink(victim_path.c_str(), link_input.c_str()) == 0 && ::mkdir(fifo_folder.c_str(), 0777) == 0 &&
               ::chmod(fifo_folder.c_str(), 0777) == 0 && ::mkfifo(fifo_input.c_str(), 0666) == 0 &&
               ::mkdir(theirs.c_str(), 0777) == 0 && ::chmod(theirs.c_str(), 0777) == 0 &&
               ::symlink(theirs.c_str(), link_folder.c_str()) == 0;
    })) << "could not prepare the folders as user 65534";

    // The script records the input path and a copy of the input, then fails, so the scratch folder
    // stays for the checks below.
    const fs::path copy = root_.path() / "copy", input_path = root_.path() / "input-path";
    // Fails, so that the folder stays to be looked at.
    pandoc("cp \"$1\" " + copy.string() + "\nprintf '%s' \"$1\" > " + input_path.string() + "\nexit 1");
    auto r = convert("secret note", "html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "pandoc exited with Some(1): ");
    // Numbers 0 to 2 were taken, so the input came from -3 and the counter went on to 4.
    EXPECT_EQ(test::read_text(input_path), (scratch(3) / "input.md").string());
    EXPECT_EQ(test::read_text(copy), "secret note");
    EXPECT_EQ(vault::CONVERT_DIR_COUNTER.load(), 4u);

    // None of the three prepared names was written through or changed. The linked file keeps its
    // text, the links and the FIFO are still there, each open folder holds only its one entry, and
    // their folder is empty.
    EXPECT_EQ(test::read_text(victim), "precious\n") << "the note was written through their link";
    EXPECT_EQ(fs::read_symlink(link_input), victim);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo_input)));
    EXPECT_EQ(fs::read_symlink(link_folder), fs::path(theirs));
    for (const fs::path& folder : {fs::path(open_folder), fs::path(fifo_folder)})
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << folder;
    EXPECT_TRUE(fs::is_empty(theirs));

    // lstat does not follow links, so the checks see the entries themselves: a real folder with
    // mode 0700 and a regular file with mode 0600, both owned by the running user.
    struct stat folder {
    }, input{};
    ASSERT_EQ(::lstat(scratch(3).c_str(), &folder), 0);
    ASSERT_EQ(::lstat((scratch(3) / "input.md").c_str(), &input), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISREG(input.st_mode));
    EXPECT_EQ(input.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(input.st_uid, ::geteuid());
}

// Relative and empty TMPDIR values are both ignored in favour of /tmp. Running from root_ makes
// the relative value "tmp" name tmp_, so if it were used, scratch_folders() would show the folder.
TEST_F(Convert, ARelativeOrEmptyTmpdirCountsAsUnset) {
    const fs::path input_path = root_.path() / "input-path";
    pandoc("printf '%s' \"$1\" > " + input_path.string() + "\nprintf ok > \"$3\"");
    // From the test's folder, "tmp" names the temporary folder of the other cases.
    struct InFolder {
        fs::path before = fs::current_path();
        explicit InFolder(const fs::path& p) { fs::current_path(p); }
        ~InFolder() { fs::current_path(before); }
    } in_root(root_.path());
    for (const char* value : {"tmp", ""}) {
        SCOPED_TRACE(std::string("TMPDIR=") + value);
        ::setenv("TMPDIR", value, 1);
        auto r = convert("a", "html");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(std::string(r->begin(), r->end()), "ok");
        // The recorded input path shows that the folder was made under /tmp.
        EXPECT_TRUE(test::read_text(input_path).starts_with("/tmp/norvel4-")) << test::read_text(input_path);
    }
    EXPECT_TRUE(scratch_folders().empty());
}

// With TMPDIR naming a regular file, making the scratch folder fails. The answer is then the
// system's error text alone, with no prefix.
TEST_F(Convert, AScratchFolderThatCannotBeMadeIsTheSystemsText) {
    std::ofstream(root_.path() / "file") << "";
    ::setenv("TMPDIR", (root_.path() / "file").c_str(), 1);
    pandoc("exit 0");
    auto r = convert("a", "html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(Convert, TheCommandAnswersTheOutputAsAListOfBytes) {
    // Delivered raw; the page turns it into the array of the bytes' numbers.
    pandoc("printf 'A\\000\\377' > \"$3\"");
    // Going through the command table, the raw bytes, including a NUL and 0xFF, come back
    // unchanged in a byte_list answer.
    auto r = test::invoke(app_, "convert_to", {{"markdown", "a"}, {"target", "html"}});
    ASSERT_TRUE(r.ok()) << r.answer.text;
    EXPECT_EQ(r.answer.kind, host::Answer::Kind::byte_list);
    EXPECT_EQ(r.answer.bytes, (host::Bytes{'A', 0, 255}));
}

// Arguments are checked before any work, so bad arguments make no scratch folder. After those
// checks, the test switches to the installed sidecar service.
TEST_F(Convert, TheCommandTakesItsArgumentsAndAnswersFromTheSidecarBesideTheExecutable) {
    auto r = test::invoke(app_, "convert_to", {});
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.answer.text,
              "invalid args `markdown` for command `convert_to`: command convert_to missing required key markdown");
    // A number where a string is expected fails the target argument. Only the prefix is checked,
    // because the rest is the parser's own text.
    r = test::invoke(app_, "convert_to", {{"markdown", "a"}, {"target", 5}});
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.answer.kind, host::Answer::Kind::error);
    EXPECT_TRUE(r.answer.text.starts_with("invalid args `target` for command `convert_to`: ")) << r.answer.text;
    EXPECT_TRUE(scratch_folders().empty());

    // No pandoc is built beside the test program: the lookup still gives its path, and the start fails.
    app_.services_.sidecars = &host::installed_sidecars();
    // The two rejected calls took no number, so this call's folder is scratch(0).
    r = test::invoke(app_, "convert_to", {{"markdown", "a"}, {"target", "html"}});
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.answer.kind, host::Answer::Kind::error);
    EXPECT_EQ(r.answer.text, "spawn pandoc failed: No such file or directory (os error 2)");
    EXPECT_EQ(test::read_text(scratch(0) / "input.md"), "a");
}
