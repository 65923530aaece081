// vault_watch_start and vault_watch_stop through the dispatcher, with the real notifier.

#include <gtest/gtest.h>

#include <future>

#include "tests/support/call_helpers.hpp"
#include "tests/unit/watcher/watch_fixture.hpp"
#include "watcher/watch_registry.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

class WatchCommandsTest : public ::testing::Test {
protected:
    // The registry is put into the app state before any command runs, so the watch commands and
    // registry() find it there.
    void SetUp() override {
        tmp_ = scratch_.path();
        vault_ = scratch_.mkdir("vault");
        app_.state().manage(watcher::WatchRegistry{});
    }
    void TearDown() override {
        // Stop whatever a failed test left running, and let every batch thread end before the
        // host goes.
        auto* registry = this->registry();
        // subscribers gives an empty optional once the entry is gone, so each vault is left until
        // no entry remains. A vault started twice is already clear the second time round.
        for (const auto& v : started_)
            while (registry->subscribers(v)) registry->leave(v);
        EXPECT_TRUE(watch_loops_ended());
    }

    watcher::WatchRegistry* registry() { return app_.state().get<watcher::WatchRegistry>(); }

    Reply start(const std::string& vault) {
        // The vault is recorded before invoking, so TearDown also visits starts that failed.
        started_.push_back(vault);
        return invoke(app_, "vault_watch_start", {{"vault", vault}});
    }
    Reply stop(const std::string& vault) { return invoke(app_, "vault_watch_stop", {{"vault", vault}}); }

    // A change that the watch of `vault` must report, and the text its event then holds.
    std::string poke(const std::string& name) {
        // Writes a file named and filled with name; the returned fragment is what an event listing
        // only that path contains.
        write_file(vault_ / name, name);
        return "\"paths\":[\"" + name + "\"]";
    }

    ScratchFolder scratch_;
    fs::path tmp_, vault_;
    WatchingApp app_;
    std::vector<std::string> started_;
};

TEST_F(WatchCommandsTest, TwoSubscribersOneWatch) {
    std::string v = vault_.string();
    // A successful start answers with the text null.
    ASSERT_EQ(start(v).answer.text, "null");
    ASSERT_EQ(start(v).answer.text, "null");
    EXPECT_EQ(registry()->subscribers(v), 2u);

    ASSERT_EQ(stop(v).answer.text, "null");
    EXPECT_EQ(registry()->subscribers(v), 1u);
    EXPECT_TRUE(app_.wait_for_text(poke("one.md")));

    ASSERT_EQ(stop(v).answer.text, "null");
    // After the last stop the entry is removed, not kept at zero.
    EXPECT_EQ(registry()->subscribers(v), std::nullopt);
    EXPECT_TRUE(watch_loops_ended());
    app_.clear();
    poke("after.md");
    // Gives any stray event time to arrive before checking that none did.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(app_.changes().empty());

    // More stops than starts change nothing.
    EXPECT_EQ(stop(v).answer.text, "null");
    EXPECT_EQ(stop((tmp_ / "never").string()).answer.text, "null");
}

TEST_F(WatchCommandsTest, FolderUnavailable) {
    write_file(tmp_ / "file.md", "x");
    // A NUL byte does not cut the path short to a folder that exists.
    for (std::string bad : {(tmp_ / "file.md").string(), (tmp_ / "missing").string(), std::string(),
                            vault_.string() + std::string("\0/sub", 5)}) {
        // The last path is the vault, a NUL and /sub, five bytes kept by the length argument.
        auto r = start(bad);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.answer.kind, host::Answer::Kind::error) << bad;
        EXPECT_EQ(r.answer.text, "folder unavailable") << bad;
        // A failed start leaves no entry behind.
        EXPECT_EQ(registry()->subscribers(bad), std::nullopt);
    }
    EXPECT_TRUE(start(vault_.string()).ok());
    EXPECT_TRUE(app_.wait_for_text(poke("works.md")));
    stop(vault_.string());
}

TEST_F(WatchCommandsTest, ArgumentErrors) {
    auto r = invoke(app_, "vault_watch_start", nlohmann::json::object());
    EXPECT_EQ(
        r.answer.text,
        "invalid args `vault` for command `vault_watch_start`: command vault_watch_start missing required key vault");
    // A number for vault is an argument error too.
    r = invoke(app_, "vault_watch_stop", {{"vault", 3}});
    EXPECT_EQ(r.answer.kind, host::Answer::Kind::error);
    EXPECT_TRUE(r.answer.text.starts_with("invalid args `vault` for command `vault_watch_stop`: ")) << r.answer.text;
}

TEST_F(WatchCommandsTest, ATrailingSlashIsAnotherWatch) {
    std::string plain = vault_.string(), slashed = plain + "/";
    ASSERT_TRUE(start(plain).ok());
    ASSERT_TRUE(start(slashed).ok());
    EXPECT_EQ(registry()->subscribers(plain), 1u);
    EXPECT_EQ(registry()->subscribers(slashed), 1u);
    std::string paths = poke("both.md");
    // Each watch reports under the vault text it was started with.
    EXPECT_TRUE(app_.wait_for_text("{\"vault\":\"" + plain + "\"," + paths));
    EXPECT_TRUE(app_.wait_for_text("{\"vault\":\"" + slashed + "\"," + paths));
    stop(plain);
    stop(slashed);
}

TEST_F(WatchCommandsTest, ConcurrentStartsShareOneEntry) {
    std::string v = vault_.string();
    // Added by hand because these starts bypass start().
    started_.push_back(v);
    // Both calls are dispatched before either answers.
    std::future<host::Answer> a1, a2;
    host::Call c1 = make_call(app_, "vault_watch_start", host::Payload{nlohmann::json{{"vault", v}}}, "main", a1);
    host::Call c2 = make_call(app_, "vault_watch_start", host::Payload{nlohmann::json{{"vault", v}}}, "main-2", a2);
    ASSERT_TRUE(shell::dispatch_command(c1));
    ASSERT_TRUE(shell::dispatch_command(c2));
    EXPECT_EQ(a1.get().text, "null");
    EXPECT_EQ(a2.get().text, "null");
    EXPECT_EQ(registry()->subscribers(v), 2u);
    // Whichever watch lost the race has wound down: one batch thread sends one event per batch.
    auto until = std::chrono::steady_clock::now() + 5s;
    // Polls every 2 ms, for up to five seconds, until one watch loop remains.
    while (watcher::running_watch_loops() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(watcher::running_watch_loops(), 1u);
    ASSERT_TRUE(app_.wait_for_text(poke("once.md")));
    std::this_thread::sleep_for(300ms);
    // After 300 ms only one event has come; a second running loop would have doubled it.
    EXPECT_EQ(app_.changes().size(), 1u);
    stop(v);
    // Two subscribers need two stops.
    stop(v);
}

TEST_F(WatchCommandsTest, StartAfterStopBeginsFromAFreshSnapshot) {
    std::string v = vault_.string();
    ASSERT_TRUE(start(v).ok());
    stop(v);
    ASSERT_TRUE(watch_loops_ended());
    // Made while nobody watched: the new watch's first snapshot already holds it.
    write_file(vault_ / "unseen.md", "u");
    ASSERT_TRUE(start(v).ok());
    std::this_thread::sleep_for(100ms);  // the first snapshot runs after the start has answered
    // Clears whatever arrived before, so the check below sees only events from the new watch.
    app_.clear();
    EXPECT_TRUE(app_.wait_for_text(poke("seen.md")));
    // No event names unseen.md, because it was already in the new watch's first snapshot.
    for (const auto& c : app_.changes()) EXPECT_EQ(c.find("unseen.md"), std::string::npos) << c;
    stop(v);
}

TEST_F(WatchCommandsTest, ABatchCollectingAtTheLastStopIsStillSent) {
    std::string v = vault_.string();
    ASSERT_TRUE(start(v).ok());
    std::this_thread::sleep_for(100ms);
    write_file(vault_ / "late.md", "l");
    std::this_thread::sleep_for(50ms);  // inside the batch window
    stop(v);
    // The event for late.md still arrives after the stop, and only then do all loops end.
    EXPECT_TRUE(app_.wait_for_text("\"paths\":[\"late.md\"]"));
    EXPECT_TRUE(watch_loops_ended());
}

}  // namespace
