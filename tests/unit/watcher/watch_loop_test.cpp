// The batch thread driven by scripted notifier reports and a fake clock, over a real vault folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <functional>

#include "tests/unit/watcher/watch_fixture.hpp"
#include "watcher/watch_loop.hpp"

using namespace norvel;
using namespace norvel::test;
using platform::ChangeEvent;
using platform::ChangeKind;
using platform::ChangeReport;
using platform::NotifierError;

namespace {

// One scripted report: at `at` after the start it arrives, and `action` changes the disk just
// before, so that the rescan sees what the report speaks of.
struct Step {
    // Offset from the fake clock's start at which the report is due; steps are handed out in list
    // order, so later steps should not carry smaller offsets.
    std::chrono::milliseconds at;
    std::function<void()> action;
    ChangeReport report;
};

// Hands out the steps in order on a clock that moves only when a wait would pass time.
class ScriptedReports final : public watcher::ReportSource {
public:
    // The steps go into a deque because each one is taken from the front.
    explicit ScriptedReports(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

    // The clock moves only in wait_for, on a timeout, and in take, so a test never spends real
    // time waiting out a batch window.
    Clock::time_point now() override { return now_; }
    // An unlimited wait hands out the next step at once, whatever its time; take then moves the
    // clock up to that time. With no steps left it reports the source closed, which ends the loop.
    Received wait() override {
        if (steps_.empty()) return {platform::ReceiveStatus::closed, std::nullopt};
        return take();
    }
    // A step due after now + limit turns into a timeout that moves the clock by the whole limit. A
    // step due exactly at now + limit is handed out, so a report at a batch's deadline still joins
    // that batch. For example, with the clock at 150 ms, a step at 200 ms and a limit of 50 ms:
    // 200 > 200 is false, so the step is handed out.
    Received wait_for(Clock::duration limit) override {
        if (steps_.empty()) return {platform::ReceiveStatus::closed, std::nullopt};
        if (start_ + steps_.front().at > now_ + limit) {
            now_ += limit;
            return {platform::ReceiveStatus::timeout, std::nullopt};
        }
        return take();
    }

private:
    // The action runs before the report is returned, so the loop's rescan already sees the disk
    // the report describes. Taking the max keeps the clock from going back when a wait hands out a
    // step that was due earlier.
    Received take() {
        Step step = std::move(steps_.front());
        steps_.pop_front();
        now_ = std::max(now_, start_ + step.at);
        if (step.action) step.action();
        return {platform::ReceiveStatus::item, std::move(step.report)};
    }

    // Both values start at the clock's zero point and start_ never changes, so each step's offset
    // is measured from the same origin.
    Clock::time_point start_{}, now_{};
    std::deque<Step> steps_;
};

class WatchLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = scratch_.path();
        vault_ = scratch_.mkdir("vault");
    }

    // An empty relative name stands for the vault folder itself; every other name is made absolute
    // under the vault.
    ChangeReport event(ChangeKind kind, std::vector<std::string> rel) {
        ChangeEvent e{kind, {}};
        for (auto& r : rel) e.paths.push_back(r.empty() ? vault_ : vault_ / r);
        return e;
    }
    ChangeReport touched(std::string rel) { return event(ChangeKind::modify, {std::move(rel)}); }

    // Runs the batch thread's loop here, to its end, and gives the payloads it sent.
    std::vector<std::string> run(std::vector<Step> steps, std::string vault_string = "") {
        // Each run gets its own host, so the payloads it returns come from this loop alone. The
        // call returns once the scripted source reports closed.
        WatchingApp app;
        if (vault_string.empty()) vault_string = vault_.string();
        watcher::run_watch_loop(
            {std::make_unique<ScriptedReports>(std::move(steps)), &app, vault_string, vault_string, {}});
        return app.changes();
    }

    // The paths and renames are JSON fragments pasted in as given, so their order and quoting must
    // match the sent payload exactly.
    std::string change(std::string paths, std::string renames = "") const {
        return "{\"vault\":\"" + vault_.string() + "\",\"paths\":[" + paths + "],\"renames\":[" + renames + "]}";
    }

    ScratchFolder scratch_;
    fs::path tmp_, vault_;
};

using ms = std::chrono::milliseconds;

// The first report at 0 ms fixes a deadline of 200 ms. Reports at 150 ms and 200 ms fall inside
// it, the report at 300 ms opens a second batch, and the report at 10 s a third.
TEST_F(WatchLoopTest, TheBatchWindowIsFixedFromItsFirstReport) {
    // Each step's action writes a file whose content is its own name.
    auto create = [&](const char* name) { return [this, name] { write_file(vault_ / name, name); }; };
    auto sent = run({
        {ms(0), create("a.md"), event(ChangeKind::create, {"a.md"})},
        {ms(150), create("b.md"), event(ChangeKind::create, {"b.md"})},
        {ms(200), create("c.md"), event(ChangeKind::create, {"c.md"})},  // at the deadline: still in
        {ms(300), create("d.md"), event(ChangeKind::create, {"d.md"})},  // a sliding window would take it
        {ms(10'000), create("e.md"), event(ChangeKind::create, {"e.md"})},
    });
    EXPECT_EQ(sent,
              (std::vector<std::string>{change(R"("a.md","b.md","c.md")"), change(R"("d.md")"), change(R"("e.md")")}));
}

// These reports name only the program's .norvel4 files, .ntmp files, paths outside the vault, or
// nothing at all. Because no batch names anything in view, new.md, though really written, is never
// sent.
TEST_F(WatchLoopTest, ReportsNamingNothingInTheVaultCauseNoRescan) {
    write_file(vault_ / "a.md", "a");
    auto sent = run({
        {ms(0), [&] { write_file(vault_ / ".norvel4" / "state.json", "{}"); }, touched(".norvel4/state.json")},
        {ms(1), nullptr, touched("sub/.norvel4/x")},
        {ms(2), [&] { write_file(vault_ / "a.md.ntmp", "b"); }, touched("a.md.ntmp")},
        {ms(3), nullptr, ChangeEvent{ChangeKind::modify, {tmp_ / "vault-old" / "a.md", tmp_ / "elsewhere"}}},
        {ms(4), nullptr, ChangeEvent{ChangeKind::modify, {}}},
        // Even with a file really changed meanwhile, nothing is scanned for such a batch.
        {ms(5), [&] { write_file(vault_ / "new.md", "n"); }, touched(".norvel4")},
    });
    // front() is evaluated only when the check fails, and then sent is not empty.
    EXPECT_TRUE(sent.empty()) << sent.front();
}

// All three reports fall within one window, so the payload lists the vault itself (""), a hidden
// .git path and an empty folder together, in sorted order.
TEST_F(WatchLoopTest, HiddenPathsFoldersAndTheVaultItselfAreReported) {
    write_file(vault_ / "a.md", "a");
    auto sent = run({
        {ms(0), [&] { write_file(vault_ / ".git" / "index", "i"); }, touched(".git/index")},
        {ms(1), [&] { fs::create_directories(vault_ / "empty"); }, event(ChangeKind::create, {"empty"})},
        {ms(2), nullptr, event(ChangeKind::attrib, {""})},
    });
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("",".git/index","empty")")}));
}

// The first error's rescan finds unreported.md. The second error, at 500 ms, finds nothing new,
// yet it still sends a payload with no paths.
TEST_F(WatchLoopTest, ANotifierErrorForcesARescanThatFindsWhatWasMissed) {
    write_file(vault_ / "kept.md", "k");
    auto sent = run({
        {ms(0), [&] { write_file(vault_ / "unreported.md", "u"); }, NotifierError{"queue overflowed"}},
        {ms(500), nullptr, NotifierError{"queue overflowed"}},
    });
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("unreported.md")"), change("")}));
}

TEST_F(WatchLoopTest, RenamesReportedFoundByIdentityAndByContent) {
    write_file(vault_ / "a.md", "alpha");
    write_file(vault_ / "b.md", "beta");
    write_file(vault_ / "c.md", "gamma");
    auto sent = run({
        // Reported by the notifier as one rename.
        {ms(0), [&] { fs::rename(vault_ / "a.md", vault_ / "a2.md"); }, event(ChangeKind::rename, {"a.md", "a2.md"})},
        // Its halves only: the inode tells.
        {ms(1),
         [&] {
             // The folder is made in the same action as the move, but its create report arrives as
             // a separate step 1 ms later, still inside the same batch.
             fs::create_directory(vault_ / "sub");
             fs::rename(vault_ / "b.md", vault_ / "sub" / "b.md");
         },
         event(ChangeKind::remove, {"b.md"})},
        {ms(2), nullptr, event(ChangeKind::create, {"sub"})},
        // Copied and deleted: the content tells.
        {ms(3),
         [&] {
             fs::copy_file(vault_ / "c.md", vault_ / "c2.md");
             fs::remove(vault_ / "c.md");
         },
         event(ChangeKind::create, {"c2.md"})},
    });
    // "sub/b.md" is named by the rescan, not by any report.
    ASSERT_TRUE(fs::exists(vault_ / "sub" / "b.md"));
    // All three renames land in one payload; the paths are sorted and the pairs are ordered by
    // their "from" names.
    EXPECT_EQ(sent,
              (std::vector<std::string>{change(
                  R"("a.md","a2.md","b.md","c.md","c2.md","sub","sub/b.md")",
                  R"({"from":"a.md","to":"a2.md"},{"from":"b.md","to":"sub/b.md"},{"from":"c.md","to":"c2.md"})")}));
}

// The .ntmp file is created, modified and renamed over note.md within one batch. Only note.md is
// named, with no rename pair and no sign of the temporary file.
TEST_F(WatchLoopTest, AnAtomicSaveNamesTheNoteAlone) {
    write_file(vault_ / "note.md", "old");
    auto sent = run({
        {ms(0), [&] { write_file(vault_ / "note.md.ntmp", "new text"); }, event(ChangeKind::create, {"note.md.ntmp"})},
        {ms(1), nullptr, event(ChangeKind::modify, {"note.md.ntmp"})},
        {ms(2), [&] { fs::rename(vault_ / "note.md.ntmp", vault_ / "note.md"); },
         event(ChangeKind::rename, {"note.md.ntmp", "note.md"})},
    });
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("note.md")")}));
}

TEST_F(WatchLoopTest, ReportedRenameOfADifferentFileIsNotTaken) {
    write_file(vault_ / "a.md", "a");
    write_file(vault_ / "b.md", "b");
    auto sent = run({
        // b.md still exists afterwards, so the report cannot be a rename of it. (n.md is made
        // first so that it cannot take over a.md's inode number.)
        {ms(0),
         [&] {
             write_file(vault_ / "n.md", "n");
             fs::remove(vault_ / "a.md");
         },
         event(ChangeKind::rename, {"b.md", "n.md"})},
    });
    // b.md is named only because the report named it; a.md is removed and n.md is new, but they
    // are not paired.
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("a.md","b.md","n.md")")}));
}

TEST_F(WatchLoopTest, AnInodeNumberHandedOnCountsAsARename) {
    write_file(vault_ / "old.md", "old");
    struct stat before;
    ASSERT_EQ(::stat((vault_ / "old.md").c_str(), &before), 0);
    bool reused = false;
    auto sent = run({
        {ms(0),
         [&] {
             fs::remove(vault_ / "old.md");
             write_file(vault_ / "new.md", "other text");
             struct stat after;
             // Whether the new file got the old inode number depends on the file system, so it is
             // recorded here and checked after the run.
             reused = ::stat((vault_ / "new.md").c_str(), &after) == 0 && after.st_ino == before.st_ino;
         },
         event(ChangeKind::create, {"new.md"})},
    });
    if (!reused) GTEST_SKIP() << "this file system did not hand the inode number on";
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("new.md","old.md")", R"({"from":"old.md","to":"new.md"})")}));
}

// With 500 ms between steps, each step is its own batch. The file hidden by .gitignore is not sent
// as removed; when .gitignore goes away the file is not sent as new; and its later deletion is
// still reported, so it never left the snapshot.
TEST_F(WatchLoopTest, AFileThatBecomesIgnoredIsNotRemoved) {
    write_file(vault_ / "keep.md", "k");
    write_file(vault_ / "build" / "out.log", "o");
    auto sent = run({
        {ms(0), [&] { write_file(vault_ / ".gitignore", "build/\n"); }, event(ChangeKind::create, {".gitignore"})},
        // Back in view: it was never gone from the snapshot, so it is not new either.
        {ms(500), [&] { fs::remove(vault_ / ".gitignore"); }, event(ChangeKind::remove, {".gitignore"})},
        {ms(1000), [&] { fs::remove(vault_ / "build" / "out.log"); }, event(ChangeKind::remove, {"build/out.log"})},
    });
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"(".gitignore")"), change(R"(".gitignore")"),
                                              change(R"("build/out.log")")}));
}

// Moving the vault away makes the rescan fail, so only the reported path "" is sent and the old
// snapshot is kept. Against that snapshot, the renamed a.md then shows up as a pair.
TEST_F(WatchLoopTest, AFailedRescanSendsTheReportedPathsAndKeepsTheSnapshot) {
    write_file(vault_ / "a.md", "a");
    fs::path parked = tmp_ / "parked";
    auto sent = run({
        {ms(0), [&] { fs::rename(vault_, parked); }, event(ChangeKind::remove, {""})},
        // Back, with a.md renamed: compared against the snapshot from before the failure.
        {ms(500),
         [&] {
             fs::rename(parked, vault_);
             fs::rename(vault_ / "a.md", vault_ / "b.md");
         },
         event(ChangeKind::create, {""})},
    });
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("")"),
                                              change(R"("","a.md","b.md")", R"({"from":"a.md","to":"b.md"})")}));
}

// With no first snapshot, every file found by the first successful rescan is new. The folder d is
// not named; only its file and the reported vault path are.
TEST_F(WatchLoopTest, AFailedFirstSnapshotMakesEveryFileNew) {
    fs::remove_all(vault_);
    auto sent = run({
        {ms(0),
         [&] {
             write_file(vault_ / "x.md", "x");
             write_file(vault_ / "d" / "y.md", "y");
         },
         event(ChangeKind::create, {""})},
    });
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("","d/y.md","x.md")")}));
}

// The trailing slash comes back unchanged in the payload, and the paths stay relative to the
// vault.
TEST_F(WatchLoopTest, TheVaultStringIsSentAsGiven) {
    std::string with_slash = vault_.string() + "/";
    auto sent = run({{ms(0), [&] { write_file(vault_ / "a.md", "a"); }, event(ChangeKind::create, {"a.md"})}},
                    with_slash);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "{\"vault\":\"" + with_slash + "\",\"paths\":[\"a.md\"],\"renames\":[]}");
}

// Rewriting the same bytes into the same file gives a plain change; matching content does not pair
// a file with itself.
TEST_F(WatchLoopTest, SameContentWrittenAgainIsAChangeNotARename) {
    write_file(vault_ / "a.md", "same");
    auto sent = run({{ms(0), [&] { write_file(vault_ / "a.md", "same"); }, event(ChangeKind::modify, {"a.md"})}});
    EXPECT_EQ(sent, (std::vector<std::string>{change(R"("a.md")")}));
}

// With no steps, the source closes at the first wait. The running count must be back to its
// earlier value by the time run returns.
TEST_F(WatchLoopTest, TheLoopLetsGoOfItsContextWhenItEnds) {
    size_t before = watcher::running_watch_loops();
    run({});
    EXPECT_EQ(watcher::running_watch_loops(), before);
}

}  // namespace
