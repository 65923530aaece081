#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/file_system.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"
#include "vault/commands.hpp"
#include "vault/file_buffer.hpp"
#include "vault/listing.hpp"
#include "vault/search.hpp"

using namespace norvel;
using norvel::test::ScratchFolder;

namespace {

std::vector<vault::VaultSearchHit> search(const ScratchFolder& v, std::string_view query) {
    auto r = vault::search_vault(v.str(), query);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : std::vector<vault::VaultSearchHit>{};
}

// The one hit's snippet, or a note of how many hits there were.
std::string snippet(const ScratchFolder& v, std::string_view query) {
    auto hits = search(v, query);
    return hits.size() == 1 ? hits[0].snippet : std::to_string(hits.size()) + " hits";
}

}  // namespace

TEST(SearchTitle, DisplayTitleRules) {
    const struct {
        const char* text;
        const char* name;
        const char* title;
    } cases[] = {
        {"# Project plan\nbody", "p.md", "Project plan"},
        {"intro\n   ## Indented heading  \n", "p.md", "Indented heading"},
        {"---\ntitle: From front matter\n---\n# The heading\n", "p.md", "The heading"},
        {"---\ntitle: From front matter\n---\nno heading\n", "p.md", "From front matter"},
        {"---\n title: indented\n---\n", "plan.notes.md", "plan.notes"},
        {"---\ntitle:\ntitle:  \"'Quoted'\"  \n---\n", "p.md", "Quoted"},
        {"---\ntitle: \"\"\n---\n", "p.md", "p"},
        {"  ---  \ntitle: spaced fence\n ---\n", "p.md", "spaced fence"},
        {"---\ntitle: never closed\n# not a heading then\n", "p.md", "never closed"},
        {"###\n#word\n", "p.md", "word"},
        {"### \t \n", "no-extension", "no-extension"},
        {"#\xE2\x80\x83 em-space around\xE2\x80\x83\n", "p.md", "em-space around"},
        {"", ".md", ".md"},
    };
    for (const auto& c : cases) EXPECT_EQ(vault::display_title(c.text, c.name), c.title) << c.text;

    std::string late;
    for (int i = 0; i < 40; ++i) late += "line\n";
    EXPECT_EQ(vault::display_title(late + "# too late\n", "late.md"), "late");
    EXPECT_EQ(vault::display_title("---\n---\n" + late.substr(5) + "# fortieth\n", "x.md"), "fortieth");

    std::string long_heading = "# ";
    for (int i = 0; i < 130; ++i) long_heading += "\xC3\xA9";
    EXPECT_EQ(vault::display_title(long_heading, "x.md"), long_heading.substr(2, 240));
    std::string long_stem(200, 's');
    EXPECT_EQ(vault::display_title("", long_stem + ".md"), long_stem);
}

TEST(Search, QueryFormsAndTitleHits) {
    ScratchFolder v;
    v.write("plan.md", "# Project plan\nwhatever");
    v.write("other.md", "nothing here");
    EXPECT_TRUE(search(v, "   \t").empty());
    auto hits = search(v, "  PLAN \n");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, "plan.md");
    EXPECT_EQ(hits[0].title, "Project plan");
    EXPECT_EQ(hits[0].snippet, "");
    EXPECT_EQ(vault::search_hits_json(hits), "[{\"path\":\"plan.md\",\"title\":\"Project plan\",\"snippet\":\"\"}]");
}

TEST(Search, Snippets) {
    ScratchFolder v;
    std::string forty(40, '.');
    v.write("n.md", "start NEEDLE " + forty + forty + " tail");
    EXPECT_EQ(snippet(v, "needle"), "start NEEDLE " + forty.substr(0, 39) + "\u2026");
    v.write("n.md", forty + forty + "x needle y");
    EXPECT_EQ(snippet(v, "needle"), "\u2026" + forty.substr(0, 38) + "x needle y");
    v.write("n.md", "a\r\nb needle c\nd");
    EXPECT_EQ(snippet(v, "needle"), "a  b needle c d");
    // Both window edges fall inside a 3-byte euro sign and move back to its first byte.
    const std::string euro = "\xE2\x82\xAC";
    v.write("n.md", "a" + euro + forty.substr(1) + "needle" + forty.substr(1) + euro + "more");
    EXPECT_EQ(snippet(v, "needle"), "\u2026" + euro + forty.substr(1) + "needle" + forty.substr(1) + "\u2026");
    // İ lower-cases to three bytes: the window still surrounds the match in the original text.
    std::string dotted;
    for (int i = 0; i < 30; ++i) dotted += "\xC4\xB0";
    v.write("n.md", dotted + "Needle!");
    EXPECT_EQ(snippet(v, "NEEDLE"), "\u2026" + dotted.substr(20) + "Needle!");
}

TEST(Search, CaseFoldingIsByteExactAfterLowerCasing) {
    ScratchFolder v;
    v.write("greek.md", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 road");  // ΟΔΟΣ road
    v.write("turkish.md", "Visit \xC4\xB0stanbul and ISPARTA");    // İstanbul
    v.write("german.md",
            "STRASSE und Stra\xC3\x9F"
            "e");
    auto paths = [&](std::string_view q) {
        std::string out;
        for (const auto& h : search(v, q)) out += (out.empty() ? "" : ",") + h.path;
        return out;
    };
    EXPECT_EQ(paths("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"), "greek.md");  // οδος with final sigma
    EXPECT_EQ(paths("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "greek.md");  // the capital query folds alike
    EXPECT_EQ(paths("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"), "");          // a medial sigma does not match
    EXPECT_EQ(paths("istanbul"), "");                                  // İ became i + U+0307
    EXPECT_EQ(paths("\xC4\xB0STANBUL"), "turkish.md");
    EXPECT_EQ(paths("isparta"), "turkish.md");  // no Turkish dotless rule
    EXPECT_EQ(paths("stra\xC3\x9F"
                    "e"),
              "german.md");
    auto hit = search(v, "STANBUL");
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].snippet, "Visit \xC4\xB0stanbul and ISPARTA");
}

// An all-ASCII text is searched in place; a text with any other character, also one that
// lower-cases into ASCII (the Kelvin sign into "k", İ into "i" and a combining dot), is searched
// in its Unicode lower-case form, with the snippet taken from the text itself.
TEST(Search, AsciiTextsAndCharactersThatLowerCaseIntoAscii) {
    ScratchFolder v;
    v.write("ascii.md", "# A\nrated at 5 K here");
    v.write("kelvin.md", "# B\nrated at 5 \xE2\x84\xAA here");  // U+212A KELVIN SIGN
    v.write("dotted.md", "# C\nthe \xC4\xB0 line");             // U+0130
    v.set_mtime("ascii.md", 1700000300);
    v.set_mtime("kelvin.md", 1700000200);
    v.set_mtime("dotted.md", 1700000100);
    auto hits = [&](std::string_view q) {
        std::string out;
        for (const auto& h : search(v, q)) out += (out.empty() ? "" : ",") + h.path + "=" + h.snippet;
        return out;
    };
    EXPECT_EQ(hits("5 k"), "ascii.md=# A rated at 5 K here,kelvin.md=# B rated at 5 \xE2\x84\xAA here");
    EXPECT_EQ(hits("\xE2\x84\xAA here"), "ascii.md=# A rated at 5 K here,kelvin.md=# B rated at 5 \xE2\x84\xAA here");
    EXPECT_EQ(hits("the i"), "dotted.md=# C the \xC4\xB0 line");
    EXPECT_EQ(hits("\xC4\xB0 line"), "dotted.md=# C the \xC4\xB0 line");
    EXPECT_EQ(hits("5 \xE2\x84\xAA!"), "");
}

// A query whose ends match at nearly every position of a 2 MB text still gets its answer.
TEST(Search, QueryWhoseEndsMatchEverywhere) {
    ScratchFolder v;
    const std::string run(1000, 'a');
    const std::string query = run + "b" + run;
    v.write("n.md", std::string(2'000'000, 'a'));
    EXPECT_EQ(snippet(v, query), "0 hits");
    const std::string half(1'000'000, 'a');
    v.write("n.md", half + "B" + half);
    const std::string context(1040, 'a');
    EXPECT_EQ(snippet(v, query), "\u2026" + context + "B" + context + "\u2026");
}

TEST(Search, WhichFilesAreRead) {
    ScratchFolder v;
    v.write(".gitignore", "ignored/\n");
    v.write("ignored/a.md", "needle");
    v.write(".hidden/b.md", "needle");
    v.write("node_modules/c.md", "needle");
    v.write("d.md.ntmp", "needle");
    v.write("data.json", "{\"needle\": 1}");
    v.write("needle-binary.md", std::string("needle\xFF\xFE", 8));
    v.write("latin1.txt", "needle caf\xE9");
    std::string big(2'097'152 - 6, 'x');
    v.write("exact.txt", big + "needle");
    v.write("over.txt", big + "needle!");
    std::set<std::string> found;
    for (const auto& h : search(v, "needle")) found.insert(h.path);
    EXPECT_EQ(found, (std::set<std::string>{"data.json", "exact.txt"}));
}

// The bound holds for what the reads give, not for the status alone: a file that grew past it
// between its status and its read is refused, as is a pipe (not a regular file, its status tells
// no size) that carries more; up to the bound both are taken whole. One buffer reads them all, as
// a searching thread's does.
TEST(SearchFileBuffer, TheBoundHoldsForWhatTheReadsGive) {
    constexpr std::size_t bound = vault::SEARCH_MAX_FILE_BYTES;
    const struct {
        const char* name;
        bool pipe;
        std::size_t at_status;  // the file's size when its status is read
        std::size_t size;       // what the reads give
    } cases[] = {
        {"file grown to the bound", false, 10, bound},
        {"file grown past the bound", false, 10, bound + 1},
        {"pipe of the bound", true, 0, bound},
        {"pipe past the bound", true, 0, bound + 1},
    };
    ScratchFolder dir;
    vault::FileBuffer buffer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
        std::optional<std::string_view> got;
        if (c.pipe) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            std::jthread writer([&] {
                platform::UniqueFd write_end(ends[1]);
                EXPECT_TRUE(platform::write_all(write_end.get(), content));
            });
            struct stat st;
            ASSERT_EQ(::fstat(ends[0], &st), 0);
            got = buffer.take(ends[0], st);
        } else {
            const std::string path = dir.write(c.name, std::string_view(content).substr(0, c.at_status));
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            ASSERT_EQ(::fstat(fd, &st), 0);
            platform::UniqueFd append(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            ASSERT_TRUE(platform::write_all(append.get(), std::string_view(content).substr(c.at_status)));
            got = buffer.take(fd, st);
        }
        if (c.size > bound) {
            EXPECT_FALSE(got) << "taken, " << got->size() << " bytes";
        } else {
            ASSERT_TRUE(got);
            EXPECT_TRUE(*got == content) << got->size() << " bytes";
        }
    }
}

// A name with a "\" is answered as the listing answers it, with "/" in its place, and read under
// its own name; the file its answered path names is another one, read as itself within the bound.
TEST(Search, ReadsEachFileByItsNameOnDisk) {
    ScratchFolder v;
    v.write("a\\b.md", "apple");
    v.write("a/b.md", "banana");
    auto listing = vault::list_vault_entries(v.str());
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->files.size(), 2u);
    for (const auto& f : listing->files) EXPECT_EQ(f.path, "a/b.md");
    auto hits = [&](std::string_view q) {
        std::string out;
        for (const auto& h : search(v, q)) out += (out.empty() ? "" : ",") + h.path + "=" + h.title;
        return out;
    };
    EXPECT_EQ(hits("banana"), "a/b.md=b");
    EXPECT_EQ(hits("apple"), "a/b.md=a\\b");

    v.write("a/b.md", std::string(vault::SEARCH_MAX_FILE_BYTES, '.') + "apple banana");
    EXPECT_EQ(hits("banana"), "");
    EXPECT_EQ(hits("apple"), "a/b.md=a\\b");
}

// The files the walk has not read by the time it has met the first hits are read afterwards in
// the listing's order, by the same names. On one thread the walk reads the folder's first batch
// and its last, and leaves the rest to that later reading.
TEST(Search, ReadsAfterTheWalkByTheNameOnDisk) {
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder v;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "n" + std::to_string(i) + ".md";
        v.write(name, "# Other\nfruit");
        v.set_mtime(name, 1700000000 - i);
        if (i == 500) {
            v.write("a\\b.md", "# First\nfruit");
            v.set_mtime("a\\b.md", 1700000300);
        }
    }
    test::NoNewThreads limit;
    ASSERT_TRUE(limit.ok());
    auto found = search(v, "fruit");
    ASSERT_EQ(found.size(), vault::SEARCH_MAX_HITS);
    EXPECT_EQ(found[0].path + "=" + found[0].title, "a/b.md=First");
    EXPECT_EQ(found[1].path, "n0.md");
}

TEST(Search, FirstFiftyInListingOrder) {
    ScratchFolder v;
    for (int i = 0; i < 60; ++i) {
        std::string name = "n" + std::to_string(i) + ".md";
        v.write(name, "some text with the word target in it");
        v.set_mtime(name, 1600000000 + i * 60);
    }
    v.write("miss.md", "no");
    auto hits = search(v, "target");
    ASSERT_EQ(hits.size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(hits[k].path, "n" + std::to_string(59 - k) + ".md");
}

// Enough files for several reading threads: the answer is still the first hits in listing order.
TEST(Search, ParallelReadingKeepsTheOrder) {
    ScratchFolder v;
    std::vector<std::string> expected;
    for (int i = 0; i < 900; ++i) {
        std::string name = "d" + std::to_string(i % 9) + "/n" + std::to_string(i) + ".md";
        bool holds = i % 7 == 3 || i > 880;
        v.write(name, holds ? "# Note\nsome Target here" : "# Note\nnothing");
        v.set_mtime(name, 1700000000 - i);
        if (holds && expected.size() < 50) expected.push_back(name);
    }
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> got;
        for (const auto& h : search(v, "target")) got.push_back(h.path);
        EXPECT_EQ(got, expected);
    }
}

// Files with equal times come in the order the listing meets them, however the folders were
// shared out between the walking threads: files and sub-folders mixed at several depths.
TEST(Search, EqualTimesKeepTheListingsOrder) {
    ScratchFolder v;
    v.write(".gitignore", "skip/\n");
    for (int i = 0; i < 600; ++i) {
        std::string dir = i % 5 == 0 ? "" : "d" + std::to_string(i % 7) + "/";
        if (i % 3 == 1) dir += "e" + std::to_string(i % 4) + "/";
        if (i % 11 == 2) dir = "skip/" + dir;
        std::string name = dir + "n" + std::to_string(i) + ".md";
        v.write(name, "# N\nsome target");
        v.set_mtime(name, 1700000000 + i % 3);
    }
    auto listing = vault::list_vault_entries(v.str());
    ASSERT_TRUE(listing);
    std::vector<std::string> expected;
    for (const auto& f : listing->files)
        if (!f.ignored && expected.size() < 50) expected.emplace_back(f.path);
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> got;
        for (const auto& h : search(v, "target")) got.push_back(h.path);
        ASSERT_EQ(got, expected);
    }
}

// With no thread to be had (the user's process limit), the calling thread walks, reads and
// answers alone, and the listing too: the same answers, and the program goes on.
TEST(Search, AnswersWhenNoThreadCanStart) {
    NORVEL_UNPRIVILEGED_BODY();
    ScratchFolder v;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        std::string name = "d" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md";
        v.write(name, i % 97 == 5 ? "# N\nsome Target here" : "# N\nnothing");
        v.set_mtime(name, 1700000000 - i);
        if (i % 97 == 5 && expected.size() < 50) expected.push_back(name);
    }
    test::NoNewThreads limit;
    ASSERT_TRUE(limit.ok());
    ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "the limit does not stop new threads here";
    std::vector<std::string> got;
    for (const auto& h : search(v, "target")) got.push_back(h.path);
    EXPECT_EQ(got, expected);
    auto listing = vault::list_vault_entries(v.str());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->files.size(), 5000u);
}

TEST(Search, ThroughTheDispatcher) {
    ScratchFolder v;
    v.write("a.md", "# Title\nsay \"hi\"\tnow");
    v.write("file.md");
    test::FakeApp app;
    auto ok = test::invoke(app, "vault_search", {{"vault", v.str()}, {"query", "HI"}});
    ASSERT_TRUE(ok.ok()) << ok.answer.text;
    EXPECT_EQ(ok.answer.text, "[{\"path\":\"a.md\",\"title\":\"Title\",\"snippet\":\"# Title say \\\"hi\\\"\\tnow\"}]");

    for (std::string bad : {v.str() + "/file.md", v.str() + "/missing"}) {
        auto r = test::invoke(app, "vault_search", {{"vault", bad}, {"query", "x"}});
        EXPECT_EQ(r.answer.kind, host::Answer::Kind::error);
        EXPECT_EQ(r.answer.text, "vault is not a directory: " + bad);
    }
    auto no_query = test::invoke(app, "vault_search", {{"vault", v.str()}});
    EXPECT_EQ(no_query.answer.text,
              "invalid args `query` for command `vault_search`: command vault_search missing required key query");

    test::FakeApp stopped;
    stopped.runtime().stop();
    host::Call call;
    call.name = "vault_search";
    call.payload = host::Payload{nlohmann::json{{"vault", v.str()}, {"query", "x"}}};
    call.app = &stopped;
    EXPECT_EQ(vault::vault_search(call).text, std::string("search task failed: ") + host::Runtime::cancelled);
}
