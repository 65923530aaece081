#pragma once
// A fixed set of worker threads fed from one queue. Jobs still queued when the pool stops are
// dropped without running; their owners see that as a cancelled job.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvel::platform {

class ThreadPool {
public:
    using Job = std::move_only_function<void()>;

    ThreadPool(std::size_t threads, std::string name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job; false (the job is dropped) once the pool is stopping.
    bool submit(Job job);
    // Stops taking jobs, drops the queued ones and joins the threads.
    void stop();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::string name_;
};

}  // namespace norvel::platform
