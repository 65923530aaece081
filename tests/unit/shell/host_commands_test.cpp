/*
 * Tests the host commands that set paths aside for new windows, write files, print and decline the
 * default Markdown handler, each called through test::invoke on a FakeApp. The opened-file and
 * opened-url slots are shared by the whole process, so the fixture empties them before each case.
 * File tests write into a ScratchFolder and check contents, inode, mode and the system's error
 * text; one uses a FIFO and a background call to catch an open that would block.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "shell/host_commands.hpp"
#include "shell/process_slots.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using nlohmann::json;

namespace {

// Reads the whole file in binary, so zero bytes and the exact length are kept.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the JSON array of byte values that save_file takes; going through unsigned char keeps
// bytes above 127 in 0..255 instead of negative numbers, which the bytes argument refuses.
json bytes_of(std::string_view text) {
    json out = json::array();
    for (unsigned char c : text) out.push_back(c);
    return out;
}

// take() empties a slot; its result is dropped here.
struct OpenedSlots : ::testing::Test {
    // The slots are process-wide: each case starts with both empty.
    void SetUp() override {
        (void)shell::OPENED_FILE.take();
        (void)shell::OPENED_URL.take();
    }
};

}  // namespace

TEST_F(OpenedSlots, AFileSetAsideIsTakenOnceByWhicheverWindowAsks) {
    test::FakeApp app;
    // Nothing is set aside yet, so take answers null.
    EXPECT_EQ(test::invoke(app, "take_opened_file").answer.text, "null");
    // With "main" present, each new window gets a numbered label.
    app.windows["main"] = {};
    ASSERT_TRUE(test::invoke(app, "open_in_new_window", {{"path", "/notes/first.md"}}).ok());
    ASSERT_TRUE(test::invoke(app, "open_in_new_window", {{"path", "/notes/second \"q\".md"}}).ok());
    ASSERT_EQ(app.built.size(), 2u);
    EXPECT_TRUE(app.built[0].starts_with("main-"));
    // Only the later path waits; it is handed over exactly as received.
    EXPECT_EQ(test::invoke(app, "take_opened_file", json::object(), "capture").answer.text,
              R"("/notes/second \"q\".md")");
    // The take emptied the file slot, and opening files leaves the url slot empty.
    EXPECT_EQ(test::invoke(app, "take_opened_file").answer.text, "null");
    EXPECT_EQ(test::invoke(app, "take_opened_url").answer.text, "null");
}

TEST_F(OpenedSlots, AWindowThatCannotBeMadeLeavesThePathWaiting) {
    test::FakeApp app;
    app.fail_builds = true;
    // The path is stored even though the window build fails, so another window, here main-3, can
    // take it later.
    auto opened = test::invoke(app, "open_in_new_window", {{"path", "relative/any thing"}});
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.answer.text, "window could not be built");
    EXPECT_EQ(test::invoke(app, "take_opened_file", json::object(), "main-3").answer.text, R"("relative/any thing")");

    // An argument error stores nothing.
    app.fail_builds = false;
    // A number as path, or no path at all, fails before anything is stored or built.
    EXPECT_FALSE(test::invoke(app, "open_in_new_window", {{"path", 7}}).ok());
    EXPECT_FALSE(test::invoke(app, "open_in_new_window").ok());
    EXPECT_EQ(test::invoke(app, "take_opened_file").answer.text, "null");
    EXPECT_TRUE(app.built.empty());
}

// The second write of 9 bytes over 21 must leave exactly 9, keep the inode and the 0640 mode, so
// the file is rewritten in place rather than replaced; an empty list then truncates it to zero.
TEST(SaveFile, WritesNewFilesAndReplacesOldOnesInPlace) {
    test::ScratchFolder dir;
    test::FakeApp app;
    std::string path = dir / "export.docx";

    ASSERT_TRUE(test::invoke(app, "save_file", {{"path", path}, {"bytes", bytes_of("first, longer content")}}).ok());
    EXPECT_EQ(read_all(path), "first, longer content");

    ::chmod(path.c_str(), 0640);
    struct stat before {};
    ::stat(path.c_str(), &before);
    // Content with a zero byte in the middle, 9 bytes, shorter than the 21 written first.
    auto saved = test::invoke(app, "save_file",
                              {{"path", path}, {"bytes", bytes_of(std::string_view("new\0bytes", 9))}});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.answer.text, "null");
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(read_all(path), std::string("new\0bytes", 9));  // truncated, not overlaid
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
    EXPECT_EQ(after.st_mode & 0777, 0640u);

    // An empty byte list is valid and leaves an empty file.
    ASSERT_TRUE(test::invoke(app, "save_file", {{"path", path}, {"bytes", json::array()}}).ok());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(SaveFile, RefusesWithTheSystemsText) {
    test::ScratchFolder dir;
    test::FakeApp app;
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        const char* error;
    };
    // A missing parent folder and a path that is a folder; the answer carries the system's message
    // and error number.
    for (const Case& c : {Case{dir / "missing/out.pdf", "write failed: No such file or directory (os error 2)"},
                          Case{dir / "folder", "write failed: Is a directory (os error 21)"}}) {
        auto saved = test::invoke(app, "save_file", {{"path", c.path}, {"bytes", bytes_of("x")}});
        ASSERT_FALSE(saved.ok()) << c.path;
        EXPECT_EQ(saved.answer.text, c.error);
    }
    // No parent is created and nothing is written into the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST(SaveFile, BytesThatAreNotBytesGetTheArgumentErrorAndWriteNothing) {
    test::ScratchFolder dir;
    test::FakeApp app;
    const std::string prefix = "invalid args `bytes` for command `save_file`: ";
    struct Case {
        json args;
        std::string reason;
    };
    const std::string never = dir / "never";
    // Out-of-range, fraction, string, nested list and null elements each name their own reason; a
    // non-list or missing key gets the sequence or missing-key text.
    const std::vector<Case> cases = {
        {{{"path", never}, {"bytes", {1, 256}}}, "invalid value: integer `256`, expected u8"},
        {{{"path", never}, {"bytes", {0, -1}}}, "invalid value: integer `-1`, expected u8"},
        {{{"path", never}, {"bytes", {1.5}}}, "invalid type: floating point `1.5`, expected u8"},
        {{{"path", never}, {"bytes", {7, "7"}}}, "invalid type: string \"7\", expected u8"},
        {{{"path", never}, {"bytes", {1, json::array({2})}}}, "invalid type: sequence, expected u8"},
        {{{"path", never}, {"bytes", {1, nullptr}}}, "invalid type: null, expected u8"},
        {{{"path", never}, {"bytes", nullptr}}, "invalid type: null, expected a sequence"},
        {{{"path", never}, {"bytes", "abc"}}, "invalid type: string \"abc\", expected a sequence"},
        {{{"path", never}}, "command save_file missing required key bytes"},
    };
    for (const Case& c : cases) {
        auto saved = test::invoke(app, "save_file", c.args);
        ASSERT_FALSE(saved.ok()) << c.args;
        EXPECT_EQ(saved.answer.text, prefix + c.reason);
    }
    // No case created the target.
    EXPECT_FALSE(std::filesystem::exists(never));
}

TEST(SaveFile, AFifoWithoutAReaderIsRefusedAtOnceAndOneWithAReaderGetsTheBytes) {
    test::ScratchFolder dir;
    test::FakeApp app;
    std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The write runs on another thread so a blocked open cannot hang the test body.
    auto saving = std::async(std::launch::async, [&] {
        return test::invoke(app, "save_file", {{"path", fifo}, {"bytes", bytes_of("note")}});
    });
    // After five seconds the call counts as stuck; opening the read end lets a writer blocked in
    // open continue, so the thread can be waited for before failing.
    if (saving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the stuck open go, so that the test can end.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        saving.wait();
        ::close(reader);
        FAIL() << "save_file waited for a reader of the FIFO";
    }
    auto refused = saving.get();
    ASSERT_FALSE(refused.ok());
    // With no reader the open is refused at once with error 6.
    EXPECT_EQ(refused.answer.text, "write failed: No such device or address (os error 6)");

    // A non-blocking reader holds the pipe open, so the next write succeeds and the pipe buffer
    // keeps the four bytes until read.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(test::invoke(app, "save_file", {{"path", fifo}, {"bytes", bytes_of("note")}}).ok());
    // got is zeroed and larger than the message, so the string built from it ends after the four
    // bytes read.
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "note");
    ::close(reader);
}

// print_note runs window.print() in the calling window, capture here; a refused script becomes an
// error answer.
TEST(PrintNote, HandsThePrintScriptToTheCallingWindow) {
    test::FakeApp app;
    auto printed = test::invoke(app, "print_note", json::object(), "capture");
    ASSERT_TRUE(printed.ok());
    EXPECT_EQ(printed.answer.text, "null");
    EXPECT_EQ(app.window_ops, std::vector<std::string>{"script:capture:window.print()"});

    app.fail_scripts = true;
    auto refused = test::invoke(app, "print_note");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.answer.text, "the web view refused the script");
}

// Whatever the arguments, the command answers with the error "macOS only".
TEST(DefaultMarkdownHandler, IsAlwaysRefused) {
    test::FakeApp app;
    for (json args : {json::object(), json{{"anything", true}}}) {
        auto answer = test::invoke(app, "set_default_md_handler", args);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.answer.text, "macOS only");
    }
}
