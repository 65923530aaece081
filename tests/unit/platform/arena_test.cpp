// An arena's memory is its own: what many threads build in it never passes through the C
// library's allocator, whose per-thread arenas would keep it, and all of it goes back to the
// system when the arena goes.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include "platform/arena.hpp"

using norvel::platform::Arena;
using norvel::platform::KEPT_BLOCKS_LIMIT;

namespace {

// Starts `threads` threads at once, each running `work` while all of them are alive.
template <class Work>
void on_threads_at_once(int threads, Work work) {
    std::barrier started(threads);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&] {
            started.arrive_and_wait();
            work();
        });
    for (auto& t : running) t.join();
}

}  // namespace

// Four threads to each of the arena's buffers (threads take their numbers in turn, at their
// first allocation), allocating in rounds that all of them start together, so that a busy
// machine interleaves them too: each allocation is room of its own, which still holds what its
// thread wrote once all have written.
TEST(Arena, ThreadsSharingABufferEachGetRoomOfTheirOwn) {
    constexpr int THREADS = 4 * static_cast<int>(Arena::SHARED_BUFFERS);
    constexpr std::uint64_t ROUNDS = 50, EACH_ROUND = 1000;
    Arena arena(Arena::Users::threads);
    std::atomic<std::uint64_t> numbered{0}, overwritten{0};
    std::barrier round(THREADS);
    on_threads_at_once(THREADS, [&] {
        const std::uint64_t me = numbered++;
        std::vector<std::uint64_t*> mine(ROUNDS * EACH_ROUND);
        for (std::uint64_t i = 0; i < mine.size(); ++i) {
            if (i % EACH_ROUND == 0) round.arrive_and_wait();
            mine[i] = static_cast<std::uint64_t*>(arena.allocate(2 * sizeof(std::uint64_t), alignof(std::uint64_t)));
            mine[i][0] = me;
            mine[i][1] = i;
        }
        round.arrive_and_wait();
        for (std::uint64_t i = 0; i < mine.size(); ++i) overwritten += mine[i][0] != me || mine[i][1] != i;
    });
    EXPECT_EQ(overwritten, 0u);
}

// A build under AddressSanitizer has the sanitizer's allocator in place of glibc's, and its
// quarantine keeps freed memory resident, so the case exists only in other builds.
#if !defined(__SANITIZE_ADDRESS__)
namespace {

std::size_t resident_bytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) std::abort();
    std::fclose(f);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What the C library's allocator holds from the system, in all its arenas and own mappings.
std::size_t allocator_holds() {
    struct mallinfo2 m = ::mallinfo2();
    return m.arena + m.hblkhd;
}

}  // namespace

TEST(Arena, WhatManyThreadsBuildGoesBackWholeAndNeverThroughTheAllocator) {
    constexpr int THREADS = 8;
    constexpr int PATHS = 250'000;
    const std::size_t resident_before = resident_bytes();
    const std::size_t held_before = allocator_holds();
    {
        Arena arena(Arena::Users::threads);
        // As a listing of a large vault builds its entries: many short strings and an array that
        // grows, here on several threads at once.
        on_threads_at_once(THREADS, [&arena] {
            std::pmr::vector<std::pmr::string> paths(&arena);
            char path[64];
            for (int i = 0; i < PATHS; ++i) {
                int n = std::snprintf(path, sizeof path, "area-07/topic-31/note-%06d.md", i);
                paths.emplace_back(path, static_cast<std::size_t>(n));
            }
            EXPECT_EQ(paths[PATHS - 1], "area-07/topic-31/note-249999.md");
        });
        const std::size_t strings = std::size_t{THREADS} * PATHS * 32;
        EXPECT_GE(arena.mapped_bytes(), strings);
        // Each new thread's own arena of the allocator takes a little; the strings are far more.
        EXPECT_LT(allocator_holds() - held_before, std::size_t{4} << 20);
    }
    // All of it goes back but the blocks kept for the next arenas.
    const auto grown = static_cast<long>(resident_bytes()) - static_cast<long>(resident_before);
    EXPECT_LT(grown, static_cast<long>(KEPT_BLOCKS_LIMIT) + (4L << 20)) << "the threads built over 64 MB";
}
#endif
