/*
 * Tests the show_capture_note and take_capture_note commands on a FakeApp. show must come from the
 * "capture" window. It checks the note id, and checks it against a vault when one is given. It
 * stores the id in shell::PENDING_CAPTURE_NOTE and brings up, or builds, the window labelled
 * "main", then sends it a ready event. take must come from "main" and returns the stored id once,
 * then null. Each case records window operations, built windows and events on the app, so it can
 * also check that a refused call touched none of them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/capture_note.hpp"
#include "shell/process_slots.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using Ops = std::vector<std::string>;

namespace {

// The slot is process-wide: every case starts with it empty.
struct CaptureNote : ::testing::Test {
    // Taking the value discards any id an earlier case left behind, so the cases do not depend on
    // their order.
    void SetUp() override { (void)shell::PENDING_CAPTURE_NOTE.take(); }
    test::FakeApp app;

    // Clearing built afterwards means later checks of app.built see only windows that the command
    // itself built.
    void open(const std::string& label) {
        context::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(app.build_window(spec));
        app.built.clear();
    }
    // The sender defaults to "capture", the only label show accepts.
    test::Reply show(nlohmann::json args, const std::string& from = "capture") {
        return test::invoke(app, "show_capture_note", std::move(args), from);
    }
    test::Reply take(const std::string& from = "main") { return test::invoke(app, "take_capture_note", {}, from); }
};

// Successful replies carry their answer as JSON text, so a stored id comes back quoted and an
// empty slot as "null".
std::string outcome(const test::Reply& r) { return r.ok() ? r.answer.text : "error: " + r.answer.text; }

}  // namespace

TEST_F(CaptureNote, HandsTheIdToTheMinimisedMainWindow) {
    open("main");
    open("main-1");
    EXPECT_EQ(outcome(show({{"docId", "inbox/New note.md"}})), "null");
    // With both "main" and "main-1" open, only "main" is unminimised, shown and focused, in that
    // order.
    EXPECT_EQ(app.window_ops, (Ops{"unminimize:main", "show:main", "focus:main"}));
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].target, "main");
    EXPECT_EQ(app.events[0].event, "norvel4:capture-note-ready");
    EXPECT_EQ(app.events[0].payload, "null");
    // Only the window labelled "main" takes it, and only once.
    EXPECT_EQ(outcome(take("main-1")), "error: main window required");
    EXPECT_EQ(outcome(take("capture")), "error: main window required");
    // The first take returns the id and empties the slot, so the second gets null.
    EXPECT_EQ(outcome(take()), "\"inbox/New note.md\"");
    EXPECT_EQ(outcome(take()), "null");
}

TEST_F(CaptureNote, MakesAMainWindowWhenOnlyOthersAreOpen) {
    open("main-1");
    // A null vault is accepted the same as no vault at all.
    EXPECT_EQ(outcome(show({{"docId", "a.md"}, {"vault", nullptr}})), "null");
    // Exactly one window is built, and it is labelled "main".
    EXPECT_EQ(app.built, Ops{"main"});
    for (const auto& e : app.events) EXPECT_EQ(e.target, "main");
    EXPECT_EQ(outcome(take("main-1")), "error: main window required");
    EXPECT_EQ(outcome(take()), "\"a.md\"");
}

TEST_F(CaptureNote, AMainWindowThatCannotBeBuiltEmptiesTheSlot) {
    open("main");
    ASSERT_TRUE(show({{"docId", "earlier.md"}}).ok());
    app.close_window("main");
    app.fail_builds = true;
    // The failed call leaves the slot empty: neither the earlier id nor the new one survives, so
    // take after reopening returns null.
    EXPECT_EQ(outcome(show({{"docId", "b.md"}})), "error: window could not be built");
    app.fail_builds = false;
    open("main");
    EXPECT_EQ(outcome(take()), "null");
}

TEST_F(CaptureNote, TheLaterOfTwoIdsWins) {
    open("main");
    ASSERT_TRUE(show({{"docId", "first.md"}}).ok());
    ASSERT_TRUE(show({{"docId", "second.md"}}).ok());
    // The slot holds one id, so the second show overwrites the first.
    EXPECT_EQ(outcome(take()), "\"second.md\"");
}

TEST_F(CaptureNote, RefusedCallsLeaveTheSlotAndTheWindowsAlone) {
    test::ScratchFolder vault;
    std::ofstream(vault / "there.md") << "# there";
    open("main");
    ASSERT_TRUE(show({{"docId", "kept.md"}}).ok());
    app.window_ops.clear();
    app.events.clear();

    // One character over the limit; IdsThatPass shows that 1024 is accepted.
    const std::string long_id(1025, 'a');
    struct Case {
        nlohmann::json args;
        std::string from;
        const char* error;
    } cases[] = {
        {{{"docId", "x.md"}}, "main", "capture window required"},
        {{{"docId", "x.md"}}, "main-1", "capture window required"},
        // The label is checked before the id.
        {{{"docId", ""}}, "main", "capture window required"},
        {{{"docId", ""}}, "capture", "invalid note id"},
        {{{"docId", long_id}}, "capture", "invalid note id"},
        {{{"docId", " a.md"}}, "capture", "invalid note id"},
        {{{"docId", "a.md "}}, "capture", "invalid note id"},
        {{{"docId", "\u00a0a.md"}}, "capture", "invalid note id"},
        {{{"docId", "a.md\u2003"}}, "capture", "invalid note id"},
        {{{"docId", "a\nb.md"}}, "capture", "invalid note id"},
        {{{"docId", "a\tb.md"}}, "capture", "invalid note id"},
        {{{"docId", std::string("a\0b.md", 6)}}, "capture", "invalid note id"},
        {{{"docId", "a\x7f.md"}}, "capture", "invalid note id"},
        {{{"docId", "a\u0085b.md"}}, "capture", "invalid note id"},
        {{{"docId", "a\u009fb.md"}}, "capture", "invalid note id"},
        {{{"docId", "file://x.md"}}, "capture", "invalid note id"},
        {{{"docId", "a\\b.md"}}, "capture", "invalid note id"},
        {{{"docId", "/etc/passwd"}}, "capture", "invalid note id"},
        {{{"docId", "a/../b"}}, "capture", "invalid note id"},
        {{{"docId", "../x"}}, "capture", "invalid note id"},
        {{{"docId", ".."}}, "capture", "invalid note id"},
        {{{"docId", "a/.."}}, "capture", "invalid note id"},
        // A valid id that the vault cannot read: its own error text is not passed on.
        {{{"docId", "missing.md"}, {"vault", vault.str()}}, "capture", "note was not saved in the vault"},
        {{{"docId", "there.md"}, {"vault", vault / "nowhere"}}, "capture", "note was not saved in the vault"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(show(c.args, c.from)), std::string("error: ") + c.error)
            << c.args.dump() << " from " << c.from;
    }
    // Every refused call, at any stage of checking, must leave no window operation or event, and
    // must leave the earlier id in the slot.
    EXPECT_TRUE(app.window_ops.empty());
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(outcome(take()), "\"kept.md\"");
}

TEST_F(CaptureNote, IdsThatPass) {
    test::ScratchFolder vault;
    std::ofstream(vault / "there.md") << "# there";
    open("main");
    const std::string longest(1024, 'a');
    // Dots are refused only as a whole ".." segment: "a/...", "a..b", "..a/b.." and "a/./b" all
    // pass, as do non-ASCII names and exactly 1024 characters.
    for (std::string id : {std::string("a/..."), std::string("a..b"), std::string("..a/b.."), std::string("a/./b"),
                           std::string("ä/ü.md"), longest}) {
        EXPECT_EQ(outcome(show({{"docId", id}})), "null") << id;
        // The expected reply is the id's own JSON encoding, so the non-ASCII id must come back
        // unchanged.
        EXPECT_EQ(outcome(take()), nlohmann::json(id).dump()) << id;
    }
    // A vault that holds the note lets the id through, unlike the missing-note cases above.
    EXPECT_EQ(outcome(show({{"docId", "there.md"}, {"vault", vault.str()}})), "null");
    EXPECT_EQ(outcome(take()), "\"there.md\"");
}
