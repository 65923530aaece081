#pragma once
// The batch thread of a watch: gathers the notifier's reports into batches, rescans the vault
// after each batch that named something, and sends "vault:changed" to every window.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "host/api/app.hpp"
#include "platform/change_notifier.hpp"
#include "platform/channel.hpp"

namespace norvel::watcher {

inline constexpr std::chrono::milliseconds BATCH_WINDOW{200};

// Where the batch thread takes its reports and its time from: the watch's channel and the
// monotonic clock, or a script in tests.
class ReportSource {
public:
    using Clock = std::chrono::steady_clock;
    using Received = platform::Received<platform::ChangeReport>;

    virtual ~ReportSource() = default;
    virtual Clock::time_point now() = 0;
    // Waits without limit: an item, or closed.
    virtual Received wait() = 0;
    // Waits at most `limit`: an item, a time-out or closed.
    virtual Received wait_for(Clock::duration limit) = 0;
};

std::unique_ptr<ReportSource> channel_reports(platform::Receiver<platform::ChangeReport> receiver);

// Counts the batch threads whose context still exists, so that a caller can wait for stopped
// watches to let go of the application.
class WatchLoopToken {
public:
    WatchLoopToken();
    WatchLoopToken(WatchLoopToken&& other) noexcept : live_(other.live_) { other.live_ = false; }
    WatchLoopToken& operator=(WatchLoopToken&&) = delete;
    ~WatchLoopToken();

private:
    bool live_ = true;
};

std::size_t running_watch_loops();

struct WatchContext {
    std::unique_ptr<ReportSource> reports;
    host::App* app = nullptr;
    std::filesystem::path vault_path;  // base of every scan and of every relative path
    std::string vault;                 // copied into the "vault" key of every event
    WatchLoopToken token;
};

// The whole life of a batch thread; returns once the channel is closed.
void run_watch_loop(WatchContext context);

}  // namespace norvel::watcher
