/*
 * Exercises LabelRegistry, which tracks window labels in two stages. reserve claims a label while
 * its window is being built, commit makes the label visible to exists, and release frees it
 * whether or not it was committed. A reservation fails while the label is either reserved or
 * committed. The last test checks that concurrent reservations of one label let exactly one
 * succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/label_registry.hpp"

using norvel::host::LabelRegistry;

TEST(LabelRegistry, ALabelIsTakenFromItsReservationUntilItsRelease) {
    LabelRegistry labels;
    ASSERT_TRUE(labels.reserve("capture"));
    EXPECT_FALSE(labels.exists("capture"));  // still being built
    auto second = labels.reserve("capture");
    ASSERT_FALSE(second);
    // The refusal speaks of an existing window even when the label is only reserved.
    EXPECT_EQ(second.error(), "a window labelled `capture` already exists");

    labels.commit("capture");
    EXPECT_TRUE(labels.exists("capture"));
    EXPECT_FALSE(labels.reserve("capture"));

    labels.release("capture");
    EXPECT_FALSE(labels.exists("capture"));
    EXPECT_TRUE(labels.reserve("capture"));
}

TEST(LabelRegistry, AFailedBuildFreesTheLabel) {
    LabelRegistry labels;
    ASSERT_TRUE(labels.reserve("main"));
    labels.release("main");
    EXPECT_TRUE(labels.reserve("main"));
}

TEST(LabelRegistry, LabelsAreExactAndNeverEmpty) {
    LabelRegistry labels;
    ASSERT_TRUE(labels.reserve("main"));
    labels.commit("main");
    // Matching is case-sensitive and compares the whole string, so Main and main-1 do not collide
    // with main.
    EXPECT_TRUE(labels.reserve("Main"));
    EXPECT_TRUE(labels.reserve("main-1"));
    EXPECT_FALSE(labels.exists("main-1"));
    // An empty label is refused outright.
    EXPECT_FALSE(labels.reserve(""));
}

TEST(LabelRegistry, RacingReservationsOfOneLabelLetExactlyOneThrough) {
    // Twenty rounds, each with a fresh registry, make an occasional race more likely to show.
    for (int round = 0; round < 20; ++round) {
        LabelRegistry labels;
        std::atomic<int> won{0};
        // go keeps all threads spinning until the loop below has started every one, so their
        // reserve calls overlap as closely as possible.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                if (labels.reserve("capture")) ++won;
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(won, 1);
    }
}
