#include "platform/parallel.hpp"

#include <system_error>
#include <thread>
#include <vector>

namespace norvel::platform {

std::size_t threads_for(std::size_t items, std::size_t items_per_thread, std::size_t cap) {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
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
