#pragma once
// The async runtime: detached tasks on worker threads, and a blocking-task pool for their
// file-system and process work. Both pools grow while their threads wait, so a waiting task
// never holds up another.

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/thread_pool.hpp"

namespace norvel::host {

class Runtime {
public:
    Runtime();
    ~Runtime();

    // Starts a detached task on a worker thread; false when the runtime is shutting down.
    bool spawn(std::move_only_function<void()> task);

    // Runs `job` on the blocking pool and waits for it. The error is the reason the job did not
    // complete (the runtime is shutting down).
    template <class F>
    auto blocking(F&& job) -> std::expected<std::invoke_result_t<F>, std::string> {
        using T = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(job));
        auto result = task->get_future();
        if (!blocking_.submit([task] { (*task)(); })) return std::unexpected(std::string(cancelled));
        try {
            if constexpr (std::is_void_v<T>) {
                result.get();
                return {};
            } else {
                return result.get();
            }
        } catch (const std::future_error&) {
            return std::unexpected(std::string(cancelled));
        }
    }

    void stop();

    static constexpr const char* cancelled = "task was cancelled";

private:
    platform::ThreadPool workers_;
    platform::ThreadPool blocking_;
};

}  // namespace norvel::host
