/*
 * Tests the set and get commands for the quick-note shortcut against a fake desktop shortcut
 * service and a scratch configuration folder. Each test builds a Program: it optionally writes a
 * stored file, runs setup_app so start-up registers the stored or default shortcut, then clears
 * the recorded service calls so checks see only what the command under test asked. Most checks
 * compare four things: the ordered service calls, the registered set, the file's exact bytes, and
 * whether the temporary file is gone. A refused or failed change must leave all four as they were
 * before the command.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "shell/quick_note_shortcut.hpp"
#include "shell/setup_app.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/fake_global_shortcut.hpp"
#include "tests/support/scratch_folder.hpp"
#include "tests/support/unprivileged.hpp"

using namespace norvel;
using Calls = std::vector<std::string>;
using Registered = std::vector<std::string>;

namespace {

// Returns nullopt when the file cannot be opened, so a missing file compares equal to an unset
// expectation. It reads in binary mode so the bytes compare exactly.
std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A started program: its configuration folder, the fake desktop, and the stored shortcut
// registered by setup_app.
struct Program {
    test::ScratchFolder dir;
    test::FakeApp app;
    test::FakeGlobalShortcut desktop;

    // The order matters. The folder and service are wired in before setup_app, because start-up
    // reads the file and registers through the service. The calls are cleared afterwards so
    // start-up's own calls never show in a test's expectations.
    explicit Program(std::optional<std::string> stored_json = std::nullopt) {
        app.config = dir.path();
        app.services_.global_shortcut = &desktop;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before setup_app reads them.
        if (stored_json) std::ofstream(file()) << *stored_json;
        EXPECT_TRUE(shell::setup_app(app));
        desktop.clear_calls();
    }
    std::filesystem::path file() const { return dir.path() / "quick-note-shortcut.json"; }
    // This is where a save is written before it is renamed over file(). After a successful or
    // refused set, tests expect it not to be left behind.
    std::filesystem::path tmp() const { return dir.path() / "quick-note-shortcut.tmp"; }
    test::Reply set(nlohmann::json shortcut) {
        return test::invoke(app, "set_quick_note_shortcut", {{"shortcut", std::move(shortcut)}});
    }
    std::string get() { return test::invoke(app, "get_quick_note_shortcut").answer.text; }
};

// Success maps to "(ok)", so a wrongly accepted case shows as a readable mismatch against the
// expected error text.
std::string error_of(const test::Reply& r) { return r.ok() ? "(ok)" : r.answer.text; }

}  // namespace

TEST(QuickNoteShortcut, SetTrimsRegistersSwapsAndSaves) {
    Program p;  // no file: the default is registered
    ASSERT_EQ(p.desktop.registered(), Registered{"Ctrl+Alt+KeyN"});

    // Blanks at both ends are trimmed before anything else: the service is asked to parse
    // "Ctrl+Shift+K". The answer "null" is the JSON of an empty success value.
    auto r = p.set("  Ctrl+Shift+K  ");
    ASSERT_TRUE(r.ok()) << r.answer.text;
    EXPECT_EQ(r.answer.text, "null");
    // The new one is registered before the old one goes, so there is never a moment without one.
    EXPECT_EQ(p.desktop.calls(), (Calls{"parse:Ctrl+Shift+K", "register:Ctrl+Shift+KeyK", "parse:Ctrl+Alt+N",
                                        "unregister:Ctrl+Alt+KeyN"}));
    EXPECT_EQ(p.desktop.registered(), Registered{"Ctrl+Shift+KeyK"});
    // The file holds a JSON string of the trimmed text, written whole with no trailing newline.
    EXPECT_EQ(read_file(p.file()), "\"Ctrl+Shift+K\"");
    EXPECT_FALSE(std::filesystem::exists(p.tmp()));
    EXPECT_EQ(p.get(), "\"Ctrl+Shift+K\"");

    // The new one opens the capture window; the old one is gone.
    EXPECT_FALSE(p.desktop.press("Ctrl+Alt+N"));
    EXPECT_TRUE(p.desktop.press("Ctrl+Shift+K"));
    EXPECT_TRUE(p.app.windows.contains("capture"));
}

TEST(QuickNoteShortcut, JsonEscapesInTheFile) {
    Program p;
    // The service ignores blanks around tokens, so a tab inside the text is kept, and written
    // with its JSON escape.
    ASSERT_TRUE(p.set("Ctrl +\tK").ok());
    // nlohmann's dump writes the tab as the two characters backslash and t, so both the file and
    // the get answer carry the escape.
    EXPECT_EQ(read_file(p.file()), "\"Ctrl +\\tK\"");
    EXPECT_EQ(p.get(), "\"Ctrl +\\tK\"");
}

TEST(QuickNoteShortcut, BadTextsChangeNothing) {
    // 4 + 75 + 2 = 81 bytes, one past the limit. Its expected call list is empty, so the length
    // test runs before the service is asked.
    const std::string eighty_one = "Ctrl" + std::string(75, ' ') + "+N";
    struct Case {
        nlohmann::json shortcut;
        Calls calls;  // what the service was asked
    } cases[] = {
        {"", {}},
        {"   \t\u3000 ", {}},
        {eighty_one, {}},
        {"Ctrl+", {"parse:Ctrl+"}},
        {"Ctrl++N", {"parse:Ctrl++N"}},
        {"N+Ctrl", {"parse:N+Ctrl"}},
        {"Hyper+N", {"parse:Hyper+N"}},
        {"Ctrl+F25", {"parse:Ctrl+F25"}},
    };
    // The empty and all-blank texts (including U+3000) trim to nothing and never reach the
    // service. The others pass the local checks and are refused by the fake's parse, which is the
    // only call made.
    for (const auto& c : cases) {
        // Each case starts a fresh program with Alt+Q stored, so no case can see another's
        // registration or file.
        Program p("\"Alt+Q\"");
        auto r = p.set(c.shortcut);
        EXPECT_EQ(error_of(r), "Invalid shortcut") << c.shortcut;
        EXPECT_EQ(p.desktop.calls(), c.calls) << c.shortcut;
        EXPECT_EQ(p.desktop.registered(), Registered{"Alt+KeyQ"});
        EXPECT_EQ(read_file(p.file()), "\"Alt+Q\"");
        EXPECT_FALSE(std::filesystem::exists(p.tmp()));
        EXPECT_EQ(p.get(), "\"Alt+Q\"");
    }
}

TEST(QuickNoteShortcut, EightyBytesPassTheLengthTest) {
    Program p;
    // 4 + 74 + 2 = 80 bytes, exactly at the limit, and accepted. The inner blanks are not trimmed,
    // so get returns the whole text as a JSON string.
    const std::string eighty = "Ctrl" + std::string(74, ' ') + "+N";
    ASSERT_EQ(eighty.size(), 80u);
    EXPECT_TRUE(p.set(eighty).ok());
    EXPECT_EQ(p.get(), nlohmann::json(eighty).dump());
}

TEST(QuickNoteShortcut, ServiceRefusals) {
    struct Case {
        const char* what;
        std::function<void(test::FakeGlobalShortcut&)> refuse;
        const char* error;
        Calls calls;
    } cases[] = {
        {"cannot parse", [](auto& d) { d.refuse_parse.insert("Alt+W"); }, "Invalid shortcut", {"parse:Alt+W"}},
        {"cannot register",
         [](auto& d) { d.refuse_register.insert("Alt+KeyW"); },
         "Shortcut is unavailable",
         {"parse:Alt+W", "register:Alt+KeyW"}},
        {"cannot unregister the old one",
         [](auto& d) { d.refuse_unregister.insert("Alt+KeyQ"); },
         "Could not replace shortcut",
         {"parse:Alt+W", "register:Alt+KeyW", "parse:Alt+Q", "unregister:Alt+KeyQ", "unregister:Alt+KeyW"}},
    };
    // The expected calls fix the order of a replacement: parse new, register new, parse old,
    // unregister old. When the old one cannot be unregistered, the new one is unregistered again,
    // so only Alt+Q stays registered.
    for (const auto& c : cases) {
        Program p("\"Alt+Q\"");
        c.refuse(p.desktop);
        EXPECT_EQ(error_of(p.set("Alt+W")), c.error) << c.what;
        EXPECT_EQ(p.desktop.calls(), c.calls) << c.what;
        // The old one is still registered, stored and in the file.
        EXPECT_EQ(p.desktop.registered(), Registered{"Alt+KeyQ"}) << c.what;
        EXPECT_EQ(p.get(), "\"Alt+Q\"") << c.what;
        EXPECT_EQ(read_file(p.file()), "\"Alt+Q\"") << c.what;
        EXPECT_TRUE(p.desktop.press("Alt+Q")) << c.what;
    }
}

TEST(QuickNoteShortcut, FailedSaveRollsBack) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;  // file content at start; none: no file
        std::function<void(Program&)> break_it;
        Registered registered_after;
        bool tmp_stays;
    } cases[] = {
        {"no configuration folder", "\"Alt+Q\"", [](Program& p) { p.app.config.reset(); }, {"Alt+KeyQ"}, false},
        {"the folder cannot be made",
         "\"Alt+Q\"",
         [](Program& p) {
             // A plain file stands where a folder is needed, so creating plain-file/sub fails.
             std::ofstream(p.dir / "plain-file") << "x";
             p.app.config = p.dir.path() / "plain-file" / "sub";
         },
         {"Alt+KeyQ"},
         false},
        // A folder in the file's place cannot be replaced by the rename; the written file stays.
        {"the rename fails",
         std::nullopt,
         [](Program& p) { std::filesystem::create_directories(p.file() / "inside"); },
         {"Ctrl+Alt+KeyN"},
         true},
        {"nothing was registered before", "null", [](Program& p) { p.app.config.reset(); }, {}, false},
    };
    for (const auto& c : cases) {
        Program p(c.stored);
        // The stored bytes are captured before breaking anything, to check that a failed save
        // leaves the file as it was. When nothing was stored, this stays nullopt and the file
        // check is skipped.
        auto before = c.stored ? read_file(p.file()) : std::nullopt;
        c.break_it(p);
        EXPECT_EQ(error_of(p.set("Alt+W")), "Could not save shortcut") << c.what;
        EXPECT_EQ(p.desktop.registered(), c.registered_after) << c.what;
        EXPECT_FALSE(p.desktop.press("Alt+W")) << c.what;
        if (c.stored) {
            EXPECT_EQ(read_file(p.dir.path() / "quick-note-shortcut.json"), before) << c.what;
        }
        EXPECT_EQ(std::filesystem::exists(p.dir.path() / "quick-note-shortcut.tmp"), c.tmp_stays) << c.what;
        if (c.tmp_stays) {
            EXPECT_EQ(read_file(p.tmp()), "\"Alt+W\"") << c.what;
        }
    }
}

TEST(QuickNoteShortcut, UnwritableConfigurationFolder) {
    NORVEL_UNPRIVILEGED_BODY();
    Program p("\"Alt+Q\"");
    // Mode 0555 leaves the folder readable but not writable, so nothing can be created in it and
    // the save must fail.
    ASSERT_EQ(::chmod(p.dir.str().c_str(), 0555), 0);
    EXPECT_EQ(error_of(p.set("Alt+W")), "Could not save shortcut");
    EXPECT_EQ(p.desktop.registered(), Registered{"Alt+KeyQ"});
    EXPECT_TRUE(p.desktop.press("Alt+Q"));
    EXPECT_EQ(read_file(p.file()), "\"Alt+Q\"");
    EXPECT_EQ(p.get(), "\"Alt+Q\"");
    ::chmod(p.dir.str().c_str(), 0755);
}

// The file is removed first. The trimmed text equals the stored Alt+Q, so the service is asked
// nothing, yet the file reappears because the save still runs.
TEST(QuickNoteShortcut, TheSameTextAsksNothingOfTheServiceButIsSavedAgain) {
    Program p("\"Alt+Q\"");
    std::filesystem::remove(p.file());
    EXPECT_TRUE(p.set(" Alt+Q").ok());
    EXPECT_EQ(p.desktop.calls(), Calls{});
    EXPECT_EQ(read_file(p.file()), "\"Alt+Q\"");
}

TEST(QuickNoteShortcut, AnotherSpellingOfTheSameKeysStaysRegistered) {
    Program p("\"Alt+Q\"");
    // "alt+q" is different text from "Alt+Q", but the registration stays the same Alt+KeyQ. Only
    // the stored text takes the new spelling.
    EXPECT_TRUE(p.set("alt+q").ok());
    EXPECT_EQ(p.desktop.registered(), Registered{"Alt+KeyQ"});
    EXPECT_TRUE(p.desktop.press("Alt+Q"));
    EXPECT_EQ(p.get(), "\"alt+q\"");
}

TEST(QuickNoteShortcut, NullTurnsItOffUntilSetAgain) {
    Program p;
    // Null unregisters the current shortcut and writes the JSON literal null, so nothing is
    // registered.
    EXPECT_TRUE(p.set(nullptr).ok());
    EXPECT_EQ(p.desktop.registered(), Registered{});
    EXPECT_FALSE(p.desktop.press("Ctrl+Alt+N"));
    EXPECT_EQ(read_file(p.file()), "null");
    EXPECT_EQ(p.get(), "null");
    // A missing key is null too, and null over null asks the service nothing.
    p.desktop.clear_calls();
    // The argument object has no shortcut key at all. Since the stored value is already null, the
    // empty call list shows that null over null skips the service.
    EXPECT_TRUE(test::invoke(p.app, "set_quick_note_shortcut", nlohmann::json::object()).ok());
    EXPECT_EQ(p.desktop.calls(), Calls{});

    // The next start registers nothing.
    test::FakeApp next;
    test::FakeGlobalShortcut desktop;
    next.config = p.dir.path();
    next.services_.global_shortcut = &desktop;
    ASSERT_TRUE(shell::setup_app(next));
    EXPECT_EQ(desktop.registered(), Registered{});
    EXPECT_EQ(test::invoke(next, "get_quick_note_shortcut").answer.text, "null");
}

TEST(QuickNoteShortcut, WhatStartUpRegisters) {
    struct Case {
        std::optional<std::string> stored;
        Registered registered;
        const char* answer;
    } cases[] = {
        {std::nullopt, {"Ctrl+Alt+KeyN"}, "\"Ctrl+Alt+N\""},
        {" \"Alt+Q\"\n", {"Alt+KeyQ"}, "\"Alt+Q\""},
        {"Ctrl+Alt+N", {"Ctrl+Alt+KeyN"}, "\"Ctrl+Alt+N\""},
        // The service cannot parse an empty text: no shortcut, nothing reported.
        {"\"\"", {}, "null"},
        {"\"Hyper+N\"", {}, "null"},
    };
    // These cases cover four inputs. No file gives the default. Bare text that is not JSON gives
    // the default. An empty JSON string and a combination the service cannot parse both give no
    // registration and a null answer.
    for (const auto& c : cases) {
        Program p(c.stored);
        EXPECT_EQ(p.desktop.registered(), c.registered) << c.stored.value_or("(none)");
        EXPECT_EQ(p.get(), c.answer) << c.stored.value_or("(none)");
        // For the no-file case this compares nullopt with nullopt, so the file must still be
        // absent.
        EXPECT_EQ(read_file(p.file()), c.stored) << "start-up never writes the file";
    }
    // A combination the desktop refuses at start: the program runs on without one.
    test::ScratchFolder dir;
    test::FakeApp app;
    test::FakeGlobalShortcut desktop;
    // When start-up's registration is refused, setup_app still succeeds, and get reports null
    // rather than the unregistered default.
    desktop.refuse_register.insert("Ctrl+Alt+KeyN");
    app.config = dir.path();
    app.services_.global_shortcut = &desktop;
    EXPECT_TRUE(shell::setup_app(app));
    EXPECT_EQ(test::invoke(app, "get_quick_note_shortcut").answer.text, "null");
}

TEST(QuickNoteShortcut, PressOpensTheCaptureWindowReleaseDoesNothing) {
    Program p;
    // A release returns true but builds no window. Only a press acts.
    EXPECT_TRUE(p.desktop.release("Ctrl+Alt+N"));
    EXPECT_TRUE(p.app.built.empty());
    EXPECT_TRUE(p.desktop.press("Ctrl+Alt+N"));
    EXPECT_EQ(p.app.built, std::vector<std::string>{"capture"});
    p.app.window_ops.clear();
    EXPECT_TRUE(p.desktop.release("Ctrl+Alt+N"));
    EXPECT_TRUE(p.app.window_ops.empty());
    // Pressed again: the same window is brought up, not a second one.
    EXPECT_TRUE(p.desktop.press("Ctrl+Alt+N"));
    EXPECT_EQ(p.app.built.size(), 1u);
    // The second press builds nothing new: it only shows and focuses the existing capture window.
    EXPECT_EQ(p.app.window_ops, (std::vector<std::string>{"show:capture", "focus:capture"}));
    // A window that cannot be built is no failure of the key handler.
    p.app.close_window("capture");
    // With builds failing, the handler still reports success for the press.
    p.app.fail_builds = true;
    EXPECT_TRUE(p.desktop.press("Ctrl+Alt+N"));
}

TEST(QuickNoteShortcut, TheLockIsHeldAcrossTheServiceCalls) {
    Program p;
    bool reader_waited = true;
    std::future<std::optional<std::string>> read;
    // The hook runs inside a service call made by set. It starts a reader on another thread and
    // checks whether that reader finishes within 50 ms. It then clears itself so it runs only on
    // the first call.
    p.desktop.during_call = [&] {
        // A reader of the state must wait until the whole replacement is done.
        read = std::async(std::launch::async, [&] { return shell::current_quick_note_shortcut(p.app); });
        // If the read completes during the call, the state's lock was not held across the call.
        if (read.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) reader_waited = false;
        p.desktop.during_call = nullptr;
    };
    EXPECT_TRUE(p.set("Alt+W").ok());
    EXPECT_TRUE(reader_waited);
    // ... and then reads what the replacement stored.
    EXPECT_EQ(read.get(), "Alt+W");
}
