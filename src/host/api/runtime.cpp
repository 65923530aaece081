#include "host/api/runtime.hpp"

#include <algorithm>

#include "platform/parallel.hpp"

namespace norvel::host {

namespace {

std::size_t worker_count() { return std::max<std::size_t>(2, platform::usable_cores()); }

// A task that waits (on its blocking job, on a child's events) holds its thread, and so does a
// blocking job waiting on a child: both pools grow past their base while others wait, so that a
// listing or a search never queues behind opens and conversions. Threads beyond the base leave
// after a few idle seconds.
constexpr std::size_t THREAD_CAP = 512;
constexpr std::chrono::seconds LINGER{5};

}  // namespace

Runtime::Runtime()
    : workers_({worker_count(), THREAD_CAP, LINGER}, "norvel-worker"),
      blocking_({worker_count() * 2, THREAD_CAP, LINGER}, "norvel-blocking") {}

Runtime::~Runtime() { stop(); }

bool Runtime::spawn(std::move_only_function<void()> task) { return workers_.submit(std::move(task)); }

void Runtime::stop() {
    blocking_.stop();
    workers_.stop();
}

}  // namespace norvel::host
