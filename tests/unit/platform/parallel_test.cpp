#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/parallel.hpp"
#include "tests/support/unprivileged.hpp"

using namespace norvel::platform;

namespace {

// Every index of [0, count) is handed out exactly once.
void expect_each_index_once(std::size_t count, std::size_t block, std::size_t threads) {
    std::vector<std::atomic<int>> seen(count);
    parallel_for(count, block, threads, [&](std::size_t begin, std::size_t end) {
        ASSERT_LT(begin, end);
        ASSERT_LE(end - begin, block);
        for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "index " << i << " of " << count;
}

}  // namespace

TEST(Parallel, EveryIndexOnce) {
    const struct {
        std::size_t count, block, threads;
    } cases[] = {{0, 4, 4}, {1, 4, 4}, {1000, 7, 4}, {1000, 1000, 8}, {1000, 1, 1}, {257, 256, 3}};
    for (const auto& c : cases) expect_each_index_once(c.count, c.block, c.threads);
}

TEST(Parallel, RunsOnTheThreadsAskedForTheCallerAmongThem) {
    std::atomic<int> runs{0};
    std::atomic<bool> caller_ran{false};
    const auto caller = std::this_thread::get_id();
    run_on_threads(4, [&] {
        runs.fetch_add(1);
        if (std::this_thread::get_id() == caller) caller_ran = true;
    });
    EXPECT_EQ(runs.load(), 4);
    EXPECT_TRUE(caller_ran.load());
    EXPECT_GE(threads_for(1'000'000, 1, 3), 1u);
    EXPECT_LE(threads_for(1'000'000, 1, 3), 3u);
    EXPECT_EQ(threads_for(10, 100, 8), 1u);
}

// The count follows the affinity mask, as taskset narrows it: on a thread narrowed to some of the
// allowed cores (the test's own mask is left as it was), and so do the threads it would run.
TEST(Parallel, UsableCoresFollowTheAffinityMask) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    EXPECT_EQ(usable_cores(), cpus.size());

    for (const std::size_t narrowed_to : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
        if (narrowed_to > cpus.size()) continue;
        std::size_t cores = 0, threads = 0;
        std::thread([&] {
            cpu_set_t narrowed;
            CPU_ZERO(&narrowed);
            for (std::size_t i = 0; i < narrowed_to; ++i) CPU_SET(cpus[i], &narrowed);
            ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
            cores = usable_cores();
            threads = threads_for(1'000'000, 1, 64);
        }).join();
        EXPECT_EQ(cores, narrowed_to);
        EXPECT_EQ(threads, std::min<std::size_t>(narrowed_to, 64));
    }
    EXPECT_EQ(usable_cores(), cpus.size()) << "the narrowing reached beyond its thread";
}

// When the system refuses every new thread (here the user's process limit), the calling thread
// does all the work instead of the program ending.
TEST(Parallel, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
    NORVEL_UNPRIVILEGED_BODY();
    norvel::test::NoNewThreads limit;
    ASSERT_TRUE(limit.ok());
    ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "the limit does not stop new threads here";
    std::atomic<int> runs{0};
    run_on_threads(8, [&] { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 1);
    expect_each_index_once(5000, 16, 8);
}
