#include "host/api/runtime.hpp"

#include <algorithm>
#include <thread>

namespace norvel::host {

namespace {
std::size_t worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

// The blocking pool is larger than the worker pool: its jobs wait on disks and child processes.
Runtime::Runtime() : workers_(worker_count(), "norvel-worker"), blocking_(worker_count() * 2, "norvel-blocking") {}

Runtime::~Runtime() { stop(); }

bool Runtime::spawn(std::move_only_function<void()> task) { return workers_.submit(std::move(task)); }

void Runtime::stop() {
    blocking_.stop();
    workers_.stop();
}

}  // namespace norvel::host
