// The inotify change notifier against real file-system operations in a temporary folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_notifier.hpp"
#include "platform/channel.hpp"
#include "tests/support/scratch_folder.hpp"

namespace fs = std::filesystem;
using namespace norvel::platform;
using namespace std::chrono_literals;

namespace {

// Binary mode writes exactly the given bytes.
void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The trailing return covers any value that matches none of the named cases.
std::string kind_name(ChangeKind k) {
    switch (k) {
        case ChangeKind::create: return "create";
        case ChangeKind::modify: return "modify";
        case ChangeKind::attrib: return "attrib";
        case ChangeKind::remove: return "remove";
        case ChangeKind::rename: return "rename";
    }
    return "?";
}

// One report as text: "create /tmp/x/a", "rename /tmp/x/a -> /tmp/x/b", "error ...".
std::string describe(const ChangeReport& r) {
    // Errors become "error " plus their message; events list their paths, and a rename gives the
    // old path then the new one, joined by " -> ".
    if (auto* e = std::get_if<NotifierError>(&r)) return "error " + e->message;
    const auto& ev = std::get<ChangeEvent>(r);
    std::string out = kind_name(ev.kind);
    for (std::size_t i = 0; i < ev.paths.size(); ++i) out += (i ? " -> " : " ") + ev.paths[i].string();
    return out;
}

class NotifierTest : public ::testing::Test {
protected:
    // The vault is the watched tree; outside is a sibling used for moves across the tree's
    // boundary.
    void SetUp() override {
        tmp_ = scratch_.path();
        root_ = scratch_.mkdir("vault");
        outside_ = scratch_.mkdir("outside");
    }
    // Ends watching before the fixture's members are torn down.
    void TearDown() override { watcher_.reset(); }

    // Starts watching `root_` (given as `as_given` when set).
    void start(std::string as_given = "") {
        // The handler runs on the watcher's reader thread and only forwards each report into a
        // channel, so tests can wait for reports on their own thread.
        auto [tx, rx] = make_channel<ChangeReport>();
        rx_ = std::move(rx);
        auto w = ChangeWatcher::create([tx = std::move(tx)](ChangeReport r) mutable { tx.send(std::move(r)); });
        ASSERT_TRUE(w) << w.error();
        watcher_ = std::move(*w);
        // An empty as_given means root_ itself.
        auto watched = watcher_->watch_recursive(as_given.empty() ? root_ : fs::path(as_given));
        ASSERT_TRUE(watched) << watched.error();
    }

    // Takes reports until one whose text equals `line` arrives (5 s at most).
    bool saw(const std::string& line) {
        // Reports already collected are searched first, so a line that arrived while waiting for
        // an earlier one still counts, and separate saw calls need not match arrival order.
        for (const auto& s : seen_)
            if (s == line) return true;
        auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            // The wait shrinks on each pass so the whole call stays within 5 s; a timeout or a
            // closed channel ends it with false.
            auto r = rx_.receive_for(until - std::chrono::steady_clock::now());
            if (r.status != ReceiveStatus::item) return false;
            seen_.push_back(describe(*r.item));
            if (seen_.back() == line) return true;
        }
        return false;
    }

    // Everything that arrives within `quiet`.
    std::vector<std::string> drain(std::chrono::milliseconds quiet = 150ms) {
        // Returns at the first gap of `quiet` with nothing received; every report is also kept in
        // seen_ so later saw and dump calls include it.
        std::vector<std::string> out;
        for (;;) {
            auto r = rx_.receive_for(quiet);
            if (r.status != ReceiveStatus::item) return out;
            out.push_back(describe(*r.item));
            seen_.push_back(out.back());
        }
    }

    // Lists every report seen so far, for failure messages.
    std::string dump() const {
        std::string out;
        for (const auto& s : seen_) out += "  " + s + "\n";
        return out;
    }

    std::string at(const fs::path& rel) const { return (root_ / rel).string(); }

    norvel::test::ScratchFolder scratch_;
    fs::path tmp_, root_, outside_;
    std::unique_ptr<ChangeWatcher> watcher_;
    Receiver<ChangeReport> rx_;
    std::vector<std::string> seen_;
};

// Writing through ofstream gives a create and then a modify; chmod gives an attrib.
TEST_F(NotifierTest, CreateModifyRemoveNameTheirPaths) {
    fs::create_directories(root_ / "sub");
    start();
    write_file(root_ / "sub" / "a.md", "one");
    EXPECT_TRUE(saw("create " + at("sub/a.md"))) << dump();
    EXPECT_TRUE(saw("modify " + at("sub/a.md"))) << dump();
    chmod(at("sub/a.md").c_str(), 0600);
    EXPECT_TRUE(saw("attrib " + at("sub/a.md"))) << dump();
    fs::remove(root_ / "sub" / "a.md");
    EXPECT_TRUE(saw("remove " + at("sub/a.md"))) << dump();
    fs::create_directory(root_ / "empty");
    EXPECT_TRUE(saw("create " + at("empty"))) << dump();
}

TEST_F(NotifierTest, PathsKeepTheWatchedPathAsGiven) {
    // With a trailing slash on the watched path, children are still named with a single slash, and
    // the root's own attrib is reported under the path exactly as given, slash included.
    start(root_.string() + "/");
    write_file(root_ / "a.md", "x");
    EXPECT_TRUE(saw("create " + root_.string() + "/a.md")) << dump();
    chmod(root_.c_str(), 0750);
    EXPECT_TRUE(saw("attrib " + root_.string() + "/")) << dump();
}

// After both moves, drain checks that neither one was also reported as a remove.
TEST_F(NotifierTest, RenamesArePairedOldPathFirst) {
    fs::create_directories(root_ / "x");
    fs::create_directories(root_ / "y");
    write_file(root_ / "x" / "a.md", "a");
    start();
    fs::rename(root_ / "x" / "a.md", root_ / "x" / "b.md");
    EXPECT_TRUE(saw("rename " + at("x/a.md") + " -> " + at("x/b.md"))) << dump();
    fs::rename(root_ / "x" / "b.md", root_ / "y" / "b.md");
    EXPECT_TRUE(saw("rename " + at("x/b.md") + " -> " + at("y/b.md"))) << dump();
    for (const auto& s : drain()) EXPECT_EQ(s.find("remove"), std::string::npos) << s;
}

// Once the folder is renamed, a file made in deep, a folder inside it, is reported under the new
// path.
TEST_F(NotifierTest, RenamedFolderReportsUnderItsNewPath) {
    fs::create_directories(root_ / "old" / "deep");
    start();
    fs::rename(root_ / "old", root_ / "new");
    EXPECT_TRUE(saw("rename " + at("old") + " -> " + at("new"))) << dump();
    write_file(root_ / "new" / "deep" / "n.md", "n");
    EXPECT_TRUE(saw("create " + at("new/deep/n.md"))) << dump();
}

// A sibling whose name extends a folder's ("proj old", "proj-2", "leave.bak") sorts between the
// folder and the folders inside it; moving the folder must still carry all of them along.
TEST_F(NotifierTest, FoldersInsideAMovedFolderMoveWithIt) {
    // A space, '-' and '.' all sort before '/', so "proj old", "proj-2" and "leave.bak" fall
    // between "proj" and "proj/deep" in byte order.
    for (auto p : {"proj/deep/er", "proj old/x", "proj-2", "leave/deep", "leave.bak"})
        fs::create_directories(root_ / p);
    start();
    fs::rename(root_ / "proj", root_ / "renamed");
    EXPECT_TRUE(saw("rename " + at("proj") + " -> " + at("renamed"))) << dump();
    write_file(root_ / "renamed" / "deep" / "er" / "n.md", "n");
    EXPECT_TRUE(saw("create " + at("renamed/deep/er/n.md"))) << dump();

    // Moving a folder out of the tree reports a remove; a file made in it afterwards must not be
    // reported at all.
    fs::rename(root_ / "leave", outside_ / "leave");
    EXPECT_TRUE(saw("remove " + at("leave"))) << dump();
    write_file(outside_ / "leave" / "deep" / "later.md", "x");
    for (const auto& s : drain(300ms)) EXPECT_EQ(s.find("later.md"), std::string::npos) << s;
    // The siblings are still watched under their own paths.
    write_file(root_ / "proj old" / "x" / "s.md", "s");
    EXPECT_TRUE(saw("create " + at("proj old/x/s.md"))) << dump();
}

TEST_F(NotifierTest, FolderWithContentAppearingIsWatchedAndItsContentNamed) {
    // Built outside, then moved in: inotify never saw these files being made.
    fs::create_directories(outside_ / "pack" / "inner");
    write_file(outside_ / "pack" / "one.md", "1");
    write_file(outside_ / "pack" / "inner" / "two.md", "2");
    start();
    fs::rename(outside_ / "pack", root_ / "pack");
    // A folder built elsewhere and moved in gives a create for itself; the watcher then has to
    // name the contents that were already inside.
    EXPECT_TRUE(saw("create " + at("pack"))) << dump();
    auto rest = drain();
    // Searches every report so far for a create that mentions p, in any order.
    auto named = [&](const std::string& p) {
        for (const auto& s : seen_)
            if (s.starts_with("create ") && s.find(p) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(named(at("pack/one.md"))) << dump();
    EXPECT_TRUE(named(at("pack/inner/two.md"))) << dump();
    // The moved-in inner folder must now be watched for new files too.
    write_file(root_ / "pack" / "inner" / "three.md", "3");
    EXPECT_TRUE(saw("create " + at("pack/inner/three.md"))) << dump();

    // Made in place, as fast as possible: every path is named one way or the other.
    fs::create_directories(root_ / "quick" / "a" / "b");
    write_file(root_ / "quick" / "a" / "b" / "f.md", "f");
    // Collects the reports before checking that each of the four paths appears in some create.
    drain();
    for (auto p : {"quick", "quick/a", "quick/a/b", "quick/a/b/f.md"}) EXPECT_TRUE(named(at(p))) << p << "\n" << dump();
}

// A rename whose other end lies outside the tree is reported as a create when it arrives and as a
// remove when it leaves.
TEST_F(NotifierTest, MovesAcrossTheTreeBoundary) {
    write_file(outside_ / "in.md", "in");
    write_file(root_ / "out.md", "out");
    fs::create_directories(root_ / "leaving");
    start();
    fs::rename(outside_ / "in.md", root_ / "in.md");
    EXPECT_TRUE(saw("create " + at("in.md"))) << dump();
    fs::rename(root_ / "out.md", outside_ / "out.md");
    EXPECT_TRUE(saw("remove " + at("out.md"))) << dump();
    fs::rename(root_ / "leaving", outside_ / "leaving");
    EXPECT_TRUE(saw("remove " + at("leaving"))) << dump();
    // A folder that left is no longer watched.
    write_file(outside_ / "leaving" / "later.md", "x");
    for (const auto& s : drain(300ms)) EXPECT_EQ(s.find("later.md"), std::string::npos) << s;
}

// Error text carries the system message and "(os error N)": 2 is ENOENT for a missing path, and 20
// is ENOTDIR for a file where a folder is needed.
TEST_F(NotifierTest, WatchFailuresAreErrors) {
    auto w = ChangeWatcher::create([](ChangeReport) {});
    ASSERT_TRUE(w);
    auto missing = (*w)->watch_recursive(root_ / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos) << missing.error();
    write_file(root_ / "file.md", "x");
    auto file = (*w)->watch_recursive(root_ / "file.md");
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("(os error 20)"), std::string::npos) << file.error();
    // A NUL would cut the path short to the vault folder itself.
    auto nul = (*w)->watch_recursive(root_.string() + std::string("\0/x", 3));
    ASSERT_FALSE(nul);
    EXPECT_NE(nul.error().find("unexpected NUL byte"), std::string::npos) << nul.error();
}

// inotify needs read permission on a folder, which an ordinary user may lack for a folder below.
// As root, the test runs itself again as nobody against a prepared tree.
TEST_F(NotifierTest, UnwatchableFolderBelowIsReportedNotSkipped) {
    // Only the command run by the root branch below sets this variable, so this branch runs as
    // nobody against the prepared tree.
    if (const char* prepared = std::getenv("NOTIFIER_LOCKED_ROOT")) {
        auto [tx, rx] = make_channel<ChangeReport>();
        auto w = ChangeWatcher::create([tx = std::move(tx)](ChangeReport r) mutable { tx.send(std::move(r)); });
        ASSERT_TRUE(w);
        // Watching succeeds; the unreadable folder below must arrive within 2 s as an error report
        // that names "locked".
        ASSERT_TRUE((*w)->watch_recursive(prepared));
        auto r = rx.receive_for(2s);
        ASSERT_EQ(r.status, ReceiveStatus::item);
        ASSERT_TRUE(std::holds_alternative<NotifierError>(*r.item)) << describe(*r.item);
        EXPECT_NE(std::get<NotifierError>(*r.item).message.find("locked"), std::string::npos);
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "runs as root, then as the user nobody";
    fs::create_directories(root_ / "locked");
    // The scratch and vault folders are opened to 0755 so nobody can reach the vault, while
    // locked, at 0700 and owned by root, stays unreadable.
    chmod(tmp_.c_str(), 0755);
    chmod(root_.c_str(), 0755);
    chmod((root_ / "locked").c_str(), 0700);
    // Runs this same binary, filtered to this one test, with setpriv switching to uid and gid
    // 65534 and clearing groups; an exit status of 0 means the child's assertions held.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string command = "NOTIFIER_LOCKED_ROOT='" + root_.string() +
                          "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                          "' --gtest_filter=NotifierTest.UnwatchableFolderBelowIsReportedNotSkipped >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A reader held up in its handler lets the kernel's queue (16,384 events by default) overflow.
TEST_F(NotifierTest, QueueOverflowIsReportedAndLostFoldersAreWatchedAgain) {
    // Shared with the handler: the reader thread is not waited for and may outlive this test.
    auto gate = std::make_shared<std::mutex>();
    // The test holds the gate so that the handler blocks on its first report.
    std::unique_lock held(*gate);
    auto [tx, rx] = make_channel<ChangeReport>();
    rx_ = std::move(rx);
    auto w = ChangeWatcher::create([gate, tx = std::move(tx)](ChangeReport r) mutable {
        std::lock_guard wait_for_the_test(*gate);
        tx.send(std::move(r));
    });
    ASSERT_TRUE(w);
    watcher_ = std::move(*w);
    ASSERT_TRUE(watcher_->watch_recursive(root_));
    // The sleep gives the reader time to reach the handler and block there before the flood
    // starts.
    write_file(root_ / "first.md", "x");  // the reader now waits in the handler
    std::this_thread::sleep_for(50ms);
    // Many writes while the reader is blocked fill the kernel queue past its limit.
    for (int i = 0; i < 7000; ++i) write_file(root_ / ("n" + std::to_string(i)), "x");
    // A folder whose creation may be lost in the overflow; the test later expects it to be watched
    // all the same.
    fs::create_directories(root_ / "made-while-lost");
    held.unlock();

    bool overflowed = false;
    auto until = std::chrono::steady_clock::now() + 10s;
    // Reads until an error that mentions overflow arrives, giving up after 10 s overall or a 1 s
    // gap.
    while (!overflowed && std::chrono::steady_clock::now() < until) {
        auto r = rx_.receive_for(1s);
        if (r.status != ReceiveStatus::item) break;
        if (auto* e = std::get_if<NotifierError>(&*r.item))
            overflowed = e->message.find("overflow") != std::string::npos;
    }
    ASSERT_TRUE(overflowed);
    // Clears the reports that follow the overflow before the final check that the folder made
    // while events were lost is watched.
    drain();
    write_file(root_ / "made-while-lost" / "later.md", "x");
    EXPECT_TRUE(saw("create " + at("made-while-lost/later.md"))) << dump();
}

// The watch limit is lowered inside a user namespace of its own, so nothing else is affected.
TEST_F(NotifierTest, WatchLimitIsAnErrorNotASilentGap) {
    // The branch that runs inside the user namespace, where the watch limit has been set to 3.
    if (const char* prepared = std::getenv("NOTIFIER_LIMITED_ROOT")) {
        fs::path big = fs::path(prepared) / "big", small = fs::path(prepared) / "small";
        auto w = ChangeWatcher::create([](ChangeReport) {});
        ASSERT_TRUE(w);
        // big holds five nested folders, more than 3 watches allow, so the whole watch is refused
        // with a message about the limit.
        auto refused = (*w)->watch_recursive(big);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("limit"), std::string::npos) << refused.error();
        // Resets the unique_ptr held inside the expected, destroying the first watcher.
        w->reset();

        auto [tx, rx] = make_channel<ChangeReport>();
        auto w2 = ChangeWatcher::create([tx = std::move(tx)](ChangeReport r) mutable { tx.send(std::move(r)); });
        ASSERT_TRUE(w2);
        // The first watcher's watches go with its inotify instance, which its reader thread closes.
        std::expected<void, std::string> watched;
        // Retries for up to about a second, since the freed watches return only once the first
        // reader thread closes its instance.
        for (int i = 0; i < 100 && !(watched = (*w2)->watch_recursive(small)); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(watched) << watched.error();
        // small fits within the limit, but three new nested folders push past it; this must come
        // as an error report, not as folders silently left unwatched.
        fs::create_directories(small / "n1" / "n2" / "n3");
        bool limit_reported = false;
        while (!limit_reported) {
            auto r = rx.receive_for(2s);
            if (r.status != ReceiveStatus::item) break;
            if (auto* e = std::get_if<NotifierError>(&*r.item))
                limit_reported = e->message.find("limit") != std::string::npos;
        }
        EXPECT_TRUE(limit_reported);
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs a user namespace with its own watch limit";
    fs::create_directories(root_ / "big" / "1" / "2" / "3" / "4");
    fs::create_directories(root_ / "small");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string command = "unshare -U -r sh -c 'echo 3 > /proc/sys/user/max_inotify_watches && NOTIFIER_LIMITED_ROOT=" +
                          root_.string() + " exec " + self +
                          " --gtest_filter=NotifierTest.WatchLimitIsAnErrorNotASilentGap' >/dev/null 2>&1";
    // Probes first whether this system allows a user namespace with its own limit, skipping the
    // test rather than failing when it does not.
    if (std::system("unshare -U -r sh -c 'echo 3 > /proc/sys/user/max_inotify_watches' 2>/dev/null") != 0)
        GTEST_SKIP() << "no user namespace with a lower watch limit here";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// reset must return within 100 ms without waiting for the reader thread; the channel closing
// afterwards shows the reader still ends.
TEST_F(NotifierTest, DiscardingReleasesTheHandlerWithoutWaiting) {
    start();
    write_file(root_ / "a.md", "x");
    ASSERT_TRUE(saw("create " + at("a.md")));
    auto t0 = std::chrono::steady_clock::now();
    watcher_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    // The reader thread ends and drops the sending end: the channel closes.
    auto until = std::chrono::steady_clock::now() + 5s;
    ReceiveStatus last = ReceiveStatus::item;
    while (last == ReceiveStatus::item && std::chrono::steady_clock::now() < until) last = rx_.receive_for(1s).status;
    EXPECT_EQ(last, ReceiveStatus::closed);
}

}  // namespace
