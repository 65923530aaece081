// The runtime's tasks may all be waiting (on their blocking jobs, as opens and conversions wait on
// their programs) without keeping a further task from running at once.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "host/api/runtime.hpp"
#include "platform/parallel.hpp"

using namespace norvel;
using namespace std::chrono_literals;

TEST(Runtime, TasksWaitingOnBlockingJobsLeaveRoomForAnother) {
    host::Runtime runtime;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // More waiting tasks than both pools' base threads, each with a job that waits too.
    const std::size_t waiting = 4 * std::max<std::size_t>(2, platform::usable_cores()) + 8;
    std::vector<std::future<bool>> waited;
    for (std::size_t i = 0; i < waiting; ++i) {
        auto done = std::make_shared<std::promise<bool>>();
        waited.push_back(done->get_future());
        ASSERT_TRUE(runtime.spawn(
            [&runtime, gate, done] { done->set_value(runtime.blocking([gate] { gate.wait(); }).has_value()); }));
    }

    std::promise<int> answered;
    auto answer = answered.get_future();
    ASSERT_TRUE(runtime.spawn([&] { answered.set_value(*runtime.blocking([] { return 42; })); }));
    bool in_time = answer.wait_for(5s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(in_time) << "a task queued behind " << waiting << " waiting ones";
    EXPECT_EQ(answer.get(), 42);
    for (auto& w : waited) EXPECT_TRUE(w.get());
}
