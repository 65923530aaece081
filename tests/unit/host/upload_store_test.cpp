#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/upload_store.hpp"

namespace norvel::host {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(UploadRoom, AHintReservesItsSizeOnlyWhenTheWindowCanHoldIt) {
    struct Case {
        std::optional<std::string_view> hint;
        std::size_t left;
        std::optional<std::size_t> room;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 512 * MiB, 0},
        {"5000", 512 * MiB, 5000},
        {"536870912", 512 * MiB, 512 * MiB},
        // More than the window can take beside what it holds: refused before a byte is read.
        {"536870913", 512 * MiB, std::nullopt},
        {"4294967295", 512 * MiB, std::nullopt},
        {"5000", 4999, std::nullopt},
        {"99999999999999999999999", 512 * MiB, std::nullopt},
        // Not a size: read without a reservation.
        {"", 512 * MiB, 0},
        {"-1", 512 * MiB, 0},
        {"12ab", 512 * MiB, 0},
        {" 12", 512 * MiB, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(upload_room(c.hint, c.left), c.room) << (c.hint ? *c.hint : "no hint") << " with " << c.left;
}

TEST(UploadStep, MemoryComesInAtMostUploadAheadBeyondTheBytesThatArrived) {
    struct Case {
        std::size_t filled, capacity, room, next;
    };
    const std::vector<Case> cases = {
        // A hint of 4 GiB and nothing arrived yet: 64 MiB, not the hint.
        {0, std::size_t{4} << 30, std::size_t{4} << 30, 64 * MiB},
        {1, std::size_t{4} << 30, std::size_t{4} << 30, 1 + 64 * MiB},
        // A true hint fills its room in place, in steps.
        {0, 5000, 5000, 5000},
        {0, 80 * MiB, 80 * MiB, 64 * MiB},
        {64 * MiB, 80 * MiB, 80 * MiB, 80 * MiB},
        // Past the room, by as much as arrived beyond it, within [UPLOAD_CHUNK, UPLOAD_AHEAD]: a
        // body one byte longer than a hint of 256 MiB grows by a chunk, not by its size.
        {256 * MiB, 256 * MiB, 256 * MiB, 256 * MiB + UPLOAD_CHUNK},
        {256 * MiB + UPLOAD_CHUNK, 256 * MiB + UPLOAD_CHUNK, 256 * MiB, 256 * MiB + 2 * UPLOAD_CHUNK},
        {300 * MiB, 300 * MiB, 256 * MiB, 344 * MiB},
        // Without a hint: by chunks, then by the size read, then by UPLOAD_AHEAD.
        {0, 0, 0, UPLOAD_CHUNK},
        {UPLOAD_CHUNK, UPLOAD_CHUNK, 0, 2 * UPLOAD_CHUNK},
        {16 * MiB, 16 * MiB, 0, 32 * MiB},
        {200 * MiB, 200 * MiB, 0, 264 * MiB},
    };
    for (const Case& c : cases) {
        std::size_t next = upload_step(c.filled, c.capacity, c.room);
        EXPECT_EQ(next, c.next) << c.filled << " of " << c.capacity << ", room " << c.room;
        EXPECT_LE(next, c.filled + UPLOAD_AHEAD);
    }
}

TEST(UploadBudget, TakesUpToItsLimitAndNoFurther) {
    UploadBudget budget(100);
    EXPECT_TRUE(budget.take(60));
    EXPECT_FALSE(budget.take(41));
    EXPECT_EQ(budget.held(), 60u);
    EXPECT_TRUE(budget.take(40));
    EXPECT_EQ(budget.left(), 0u);
    EXPECT_FALSE(budget.take(1));
    budget.give(30);
    EXPECT_EQ(budget.left(), 30u);
    EXPECT_FALSE(UploadBudget(100).take(SIZE_MAX));
}

struct UploadStoreTest : ::testing::Test {
    std::shared_ptr<UploadBudget> budget = std::make_shared<UploadBudget>(1000);
    UploadStore::Clock::time_point t0 = UploadStore::Clock::now();

    // Keeps `n` bytes under `id` at `at`, charged to the budget as the reading thread does.
    void keep(UploadStore& store, std::string id, std::size_t n, UploadStore::Clock::time_point at) {
        ASSERT_TRUE(budget->take(n));
        store.keep(std::move(id), "bytes", Bytes(n, 7), at);
    }

    void TearDown() override { set_unclaimed_upload_time(UPLOAD_UNCLAIMED_TIME); }
};

TEST_F(UploadStoreTest, WhatLeavesTheStoreGoesBackToTheBudget) {
    {
        UploadStore store(budget);
        keep(store, "a", 100, t0);
        keep(store, "b", 200, t0);
        keep(store, "c", 300, t0);
        EXPECT_EQ(budget->held(), 600u);
        auto a = store.take("a");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->arg, "bytes");
        EXPECT_EQ(a->bytes, Bytes(100, 7));
        EXPECT_EQ(budget->held(), 500u);
        EXPECT_FALSE(store.take("a"));  // one time only
        store.drop_list("b,unknown,");
        EXPECT_FALSE(store.take("b"));
        EXPECT_EQ(budget->held(), 300u);
    }
    // A page that goes (its store with it) gives back what it held.
    EXPECT_EQ(budget->held(), 0u);
}

TEST_F(UploadStoreTest, AnUploadNoCallNamedInTimeIsDropped) {
    using std::chrono::seconds;
    UploadStore store(budget);
    keep(store, "early", 100, t0);
    keep(store, "late", 200, t0 + seconds(30));
    EXPECT_EQ(store.drop_unclaimed(t0 + seconds(59)), t0 + seconds(60));
    EXPECT_EQ(budget->held(), 300u);
    EXPECT_EQ(store.drop_unclaimed(t0 + seconds(60)), t0 + seconds(90));
    EXPECT_FALSE(store.take("early"));
    EXPECT_EQ(budget->held(), 200u);
    EXPECT_EQ(store.drop_unclaimed(t0 + seconds(90)), std::nullopt);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(budget->held(), 0u);

    // A test program may shorten the wait.
    set_unclaimed_upload_time(std::chrono::milliseconds(500));
    keep(store, "short", 10, t0);
    EXPECT_EQ(store.drop_unclaimed(t0 + std::chrono::milliseconds(500)), std::nullopt);
    EXPECT_TRUE(store.empty());
}

}  // namespace
}  // namespace norvel::host
