/*
 * Runs queued jobs on threads that share one mutex, one condition variable and one deque. submit
 * pushes a job and may start an extra thread up to the cap; each thread loops in work, taking jobs
 * from the front. A thread beyond the base that waits `linger` with no job removes itself and
 * parks its handle in departed_, where the next leaver or stop() joins it. stop() swaps out queue
 * and threads under the lock and joins them outside it.
 */
#include "platform/thread_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace norvel::platform {

ThreadPool::ThreadPool(std::size_t threads, std::string name)
    : ThreadPool(Size{threads, threads, std::chrono::milliseconds::zero()}, std::move(name)) {}

ThreadPool::ThreadPool(Size size, std::string name) : size_(size), name_(std::move(name)) {
    // Both are clamped: Size{0, 0, ...} becomes base 1, cap 1, so the pool always has a thread.
    size_.base = std::max<std::size_t>(size_.base, 1);
    size_.cap = std::max(size_.cap, size_.base);
    // The new threads enter work() and block on this mutex until the constructor has finished
    // filling threads_.
    std::lock_guard lock(mutex_);
    threads_.reserve(size_.base);
    for (std::size_t i = 0; i < size_.base; ++i) start_thread();
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::start_thread() {
    threads_.emplace_back([this] { work(); });
    // Thread names are limited to 15 characters plus the terminator.
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
}

bool ThreadPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
        // Every free thread already has a queued job to take: this one gets a thread of its own.
        if (jobs_.size() > idle_ && threads_.size() < size_.cap) {
            try {
                start_thread();
            } catch (const std::system_error&) {
                // The system has no thread to give: the job waits for one of ours.
            }
        }
    }
    // Notified after the lock is released, so the woken thread need not wait for it.
    ready_.notify_one();
    return true;
}

void ThreadPool::stop() {
    std::deque<Job> dropped;
    std::vector<std::thread> threads;
    std::thread departed;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
        threads.swap(threads_);
        departed = std::move(departed_);
    }
    ready_.notify_all();
    // A job that calls stop() runs on a pool thread, which cannot join itself and is detached
    // instead.
    for (auto& t : threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
        else if (t.joinable()) t.detach();
    if (departed.joinable()) departed.join();
    // `dropped` is destroyed here, outside the lock: a job's captures may answer a call.
}

std::size_t ThreadPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool leave = false;
        while (!stopping_ && jobs_.empty() && !leave) {
            // Threads within the base wait without limit; only the extra ones time out.
            if (threads_.size() <= size_.base) {
                ready_.wait(lock);
            } else if (ready_.wait_for(lock, size_.linger) == std::cv_status::timeout) {
                // A timeout alone is not enough: another thread may have been started or the queue
                // refilled meanwhile.
                leave = jobs_.empty() && threads_.size() > size_.base;
            }
        }
        --idle_;
        if (stopping_) return;
        if (leave) {
            auto self = std::find_if(threads_.begin(), threads_.end(),
                                     [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
            // A thread cannot join itself, so it leaves its handle for a later one and joins the
            // earlier leaver outside the lock.
            std::thread previous = std::exchange(departed_, std::move(*self));
            threads_.erase(self);
            lock.unlock();
            if (previous.joinable()) previous.join();
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // its captures go before the lock is taken again
        lock.lock();
    }
}

}  // namespace norvel::platform
