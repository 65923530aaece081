#include "platform/parallel.hpp"

#include <sched.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace norvel::platform {

std::size_t usable_cores() {
    // The kernel refuses a set smaller than its own (EINVAL), which a machine of more than 1024
    // possible CPUs has; the set grows until it fits.
    for (std::size_t cpus = 1024; cpus <= (1u << 20); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (::sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            if (count > 0) return static_cast<std::size_t>(count);
            break;
        }
        if (errno != EINVAL) break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t threads_for(std::size_t items, std::size_t items_per_thread, std::size_t cap) {
    const std::size_t cores = usable_cores();
    return std::clamp<std::size_t>(items / std::max<std::size_t>(items_per_thread, 1), 1,
                                   std::max<std::size_t>(std::min(cores, cap), 1));
}

void run_on_threads(std::size_t threads, const std::function<void()>& worker) {
    std::vector<std::thread> helpers;
    if (threads > 1) helpers.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the system has no thread for us now; the ones running share the rest
        }
    }
    worker();
    for (auto& t : helpers) t.join();
}

}  // namespace norvel::platform
