// What a page sees from a real watch for the file operations that matter: saves, renames, moves
// across the vault's edge, the program's own ".norvel4" files and newly ignored files.

#include <gtest/gtest.h>

#include "tests/support/call_helpers.hpp"
#include "tests/unit/watcher/watch_fixture.hpp"
#include "watcher/watch_registry.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

class WatchEdgesTest : public ::testing::Test {
protected:
    void SetUp() override {
        vault_ = scratch_.mkdir("vault");
        outside_ = scratch_.mkdir("outside");
        app_.state().manage(watcher::WatchRegistry{});
    }
    void TearDown() override {
        invoke(app_, "vault_watch_stop", {{"vault", vault_.string()}});
        EXPECT_TRUE(watch_loops_ended());
    }

    // Starts the watch and waits until its first snapshot has been taken: the batch thread reads
    // no report before that, so the event of a hidden marker file tells.
    void start() {
        ASSERT_TRUE(invoke(app_, "vault_watch_start", {{"vault", vault_.string()}}).ok());
        write_file(vault_ / ".started", "");
        ASSERT_TRUE(app_.wait_for_text("\".started\""));
        app_.clear();
    }

    // The one event that follows, after the batch has settled.
    std::vector<std::string> settle() {
        app_.wait_until([](const auto& all) { return !all.empty(); }, 5s);
        std::this_thread::sleep_for(400ms);
        return app_.changes();
    }

    std::string change(std::string paths, std::string renames = "") const {
        return "{\"vault\":\"" + vault_.string() + "\",\"paths\":[" + paths + "],\"renames\":[" + renames + "]}";
    }
    using Events = std::vector<std::string>;

    ScratchFolder scratch_;
    fs::path vault_, outside_;
    WatchingApp app_;
};

TEST_F(WatchEdgesTest, ASaveIsOneChangeOfTheNote) {
    write_file(vault_ / "notes" / "plan.md", "old text");
    start();
    auto r = invoke(app_, "vault_write",
                    {{"vault", vault_.string()}, {"path", "notes/plan.md"}, {"markdown", "new text"}});
    ASSERT_TRUE(r.ok()) << r.answer.text;
    EXPECT_EQ(settle(), Events{change(R"("notes/plan.md")")});
}

TEST_F(WatchEdgesTest, ARenameGivesItsPair) {
    write_file(vault_ / "a.md", "a");
    start();
    fs::rename(vault_ / "a.md", vault_ / "b.md");
    EXPECT_EQ(settle(), Events{change(R"("a.md","b.md")", R"({"from":"a.md","to":"b.md"})")});
}

TEST_F(WatchEdgesTest, MovesAcrossTheVaultsEdgeAreNoRenames) {
    write_file(outside_ / "in.md", "in");
    write_file(vault_ / "out.md", "out");
    start();
    fs::rename(outside_ / "in.md", vault_ / "in.md");
    EXPECT_EQ(settle(), Events{change(R"("in.md")")});
    app_.clear();
    fs::rename(vault_ / "out.md", outside_ / "out.md");
    EXPECT_EQ(settle(), Events{change(R"("out.md")")});
}

TEST_F(WatchEdgesTest, TheProgramsOwnFilesGiveNothing) {
    fs::create_directories(vault_ / "sub");
    start();
    write_file(vault_ / ".norvel4" / "state.json", "{}");
    write_file(vault_ / "sub" / ".norvel4" / "annotations.json", "{}");
    write_file(vault_ / "sub" / ".norvel4" / "annotations.json", "{\"more\":1}");
    fs::remove_all(vault_ / ".norvel4");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app_.changes().empty()) << app_.changes().front();
    write_file(vault_ / "real.md", "r");
    EXPECT_EQ(settle(), Events{change(R"("real.md")")});
}

TEST_F(WatchEdgesTest, AFileThatBecomesIgnoredIsNotRemoved) {
    write_file(vault_ / "run.log", "log");
    write_file(vault_ / "a.md", "a");
    start();
    write_file(vault_ / ".gitignore", "*.log\n");
    EXPECT_EQ(settle(), Events{change(R"(".gitignore")")});
}

}  // namespace
