#pragma once
// Spreading many independent steps (status queries, file reads, hashes) over several threads.
// A thread the system cannot start now is no failure: the threads that did start, the calling
// one at least, take over its share, so the work is done all the same, only later.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace norvel::platform {

// The cores the calling thread may run on, at least one: its affinity mask, which it inherited
// from the thread that started it and which taskset and cgroup cpusets narrow; the machine's
// hardware threads when the mask cannot be read. Pools and sets of threads are sized from it, so
// that on two allowed cores of a large machine the work is not spread over threads that only
// take turns.
std::size_t usable_cores();

// The threads worth running for `items` steps: one per `items_per_thread`, at least one, at most
// `cap` and the usable cores.
std::size_t threads_for(std::size_t items, std::size_t items_per_thread, std::size_t cap);

// Runs `worker` on `threads` threads at once, the calling thread among them, and returns when
// every one has returned. Each thread runs `worker` once; sharing the work is up to it.
void run_on_threads(std::size_t threads, const std::function<void()>& worker);

// Calls body(begin, end) for each block of `block` consecutive indices of [0, count) (the last
// may be shorter), on up to `threads` threads; every index is in exactly one block.
template <class Body>
void parallel_for(std::size_t count, std::size_t block, std::size_t threads, Body&& body) {
    std::atomic<std::size_t> next{0};
    run_on_threads(threads, [&] {
        for (;;) {
            std::size_t begin = next.fetch_add(block, std::memory_order_relaxed);
            if (begin >= count) return;
            body(begin, std::min(count, begin + block));
        }
    });
}

}  // namespace norvel::platform
