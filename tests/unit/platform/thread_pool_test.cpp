// The elastic pool: a job that finds every thread busy gets a thread of its own up to the cap,
// threads beyond the base leave once idle, and stopping drops what is still queued.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread_pool.hpp"

using norvel::platform::ThreadPool;
using namespace std::chrono_literals;

namespace {

// Jobs that hold their thread until the gate opens, counting how many have started.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether `n` jobs have started within a generous time.
    bool started(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return started_ >= n; });
    }
    int started_now() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    bool open_ = false;
};

// Polls until the pool has `n` threads; false when it does not come to that within 10 s.
bool settles_at(const ThreadPool& pool, std::size_t n) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (pool.threads() == n) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(ElasticPool, AJobThatFindsEveryThreadBusyGetsOneOfItsOwnUpToTheCap) {
    Gate gate;
    ThreadPool pool({1, 6, 10s}, "test-pool");
    EXPECT_EQ(pool.threads(), 1u);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
    EXPECT_TRUE(gate.started(6)) << "only " << gate.started_now() << " of 6 waiting jobs got a thread";
    EXPECT_EQ(pool.threads(), 6u);

    // Past the cap a job waits in the queue for a thread to come free.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&] { ran = true; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(pool.threads(), 6u);
    gate.open();
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !ran && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ran);
}

TEST(ElasticPool, ThreadsBeyondTheBaseLeaveWhenIdleAndComeBackOnDemand) {
    ThreadPool pool({2, 8, 50ms}, "test-pool");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Gate gate;
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
        ASSERT_TRUE(gate.started(8));
        EXPECT_EQ(pool.threads(), 8u);
        gate.open();
        EXPECT_TRUE(settles_at(pool, 2)) << pool.threads() << " threads left";
    }
    // The base stays however long nothing comes.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pool.threads(), 2u);
}

TEST(ElasticPool, StopDropsQueuedJobsWaitsForRunningOnesAndTakesNoMore) {
    Gate gate;
    std::atomic<bool> first_done{false}, queued_ran{false};
    auto queued_alive = std::make_shared<int>(0);
    std::weak_ptr<int> queued_captures = queued_alive;
    ThreadPool pool({1, 1, 10s}, "test-pool");
    ASSERT_TRUE(pool.submit([&] {
        gate.pass();
        first_done = true;
    }));
    ASSERT_TRUE(gate.started(1));
    ASSERT_TRUE(pool.submit([&, keep = std::move(queued_alive)] { queued_ran = true; }));

    std::thread stopper([&] { pool.stop(); });
    // Once the pool refuses new jobs, the queue has been dropped; the running job still holds on.
    while (pool.submit([] {})) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(first_done);
    gate.open();
    stopper.join();

    EXPECT_TRUE(first_done);
    EXPECT_FALSE(queued_ran);
    EXPECT_TRUE(queued_captures.expired()) << "the dropped job's captures were released, so its owner hears of it";
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_FALSE(pool.submit([] {}));
}
