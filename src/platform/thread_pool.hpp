#pragma once
// Worker threads fed from one queue. A pool of fixed size keeps its threads; an elastic one keeps
// a base set and starts another thread whenever a job arrives with no thread free, up to a cap,
// and a thread beyond the base leaves after it has found no job for a while. Jobs still queued
// when the pool stops are dropped without running; their owners see that as a cancelled job.

#include <chrono>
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

    struct Size {
        std::size_t base;                  // threads kept while there is nothing to do
        std::size_t cap;                   // the most threads at once; further jobs wait in the queue
        std::chrono::milliseconds linger;  // how long a thread beyond the base waits for a job
    };

    ThreadPool(std::size_t threads, std::string name);
    ThreadPool(Size size, std::string name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job; false (the job is dropped) once the pool is stopping.
    bool submit(Job job);
    // Stops taking jobs, drops the queued ones and joins the threads.
    void stop();
    // The threads running now.
    std::size_t threads() const;

private:
    void start_thread();  // mutex_ held
    void work();

    Size size_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::size_t idle_ = 0;  // threads waiting for a job
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    // The last thread that left for want of work; the next one to leave, or stop(), joins it.
    std::thread departed_;
    std::string name_;
};

}  // namespace norvel::platform
