#pragma once
// Shared by the watcher tests: a fake host whose emitted events can be
// awaited, and waiting for stopped watches to let go of it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_app.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_folder.hpp"
#include "watcher/watch_loop.hpp"

namespace norvel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake host that lets a test wait for the "vault:changed" payloads it is sent.
class WatchingApp : public FakeApp {
public:
    void emit(std::string_view event, std::string payload) override {
        {
            std::lock_guard lock(mutex_);
            if (event == "vault:changed") changes_.push_back(payload);
        }
        FakeApp::emit(event, std::move(payload));
        arrived_.notify_all();
    }

    // The payloads received so far.
    std::vector<std::string> changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }

    // Waits until `done(payloads)` holds; false after `limit`.
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                    std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return done(changes_); });
    }

    // Waits for a payload that contains `text`.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = 10s) {
        return wait_until(
            [&](const std::vector<std::string>& all) {
                for (const auto& c : all)
                    if (c.find(text) != std::string::npos) return true;
                return false;
            },
            limit);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        changes_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> changes_;
};

// Waits until no batch thread is left; the host must outlive every one of them.
inline bool watch_loops_ended(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (watcher::running_watch_loops() != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace norvel::test
