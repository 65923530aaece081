#pragma once
// What the bridge keeps of a page's uploaded byte lists (see bridge_protocol.hpp) until the call
// that names them: how a body is read into place, how much the program may hold unclaimed, and
// for how long. No toolkit in it; the backend reads the bodies and arms the timer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/call.hpp"

namespace norvel::host {

// The body's size the page announces is only a hint: its room is taken as address space, but
// memory comes in at most this far ahead of the bytes that have arrived.
inline constexpr std::size_t UPLOAD_AHEAD = std::size_t{64} << 20;
// The least growth of a body past its reserved room (one longer than its hint, or read without
// one).
inline constexpr std::size_t UPLOAD_CHUNK = std::size_t{4} << 20;
// What the uploads of all windows together may hold at a time, read or being read, before a call
// takes them. One bound for the program, since a page may open windows at will.
inline constexpr std::size_t UPLOAD_UNCLAIMED_LIMIT = std::size_t{512} << 20;
// The longest argument key an upload may name, in bytes of its UTF-8 text: far more than any call
// needs. The key is kept beside the bytes but not charged to the budget, so a longer one is
// refused before the body is read.
inline constexpr std::size_t UPLOAD_ARG_MAX = 4096;
// An upload that no call has named this long after it arrived is dropped.
inline constexpr std::chrono::milliseconds UPLOAD_UNCLAIMED_TIME{60'000};

// The bytes the uploads hold, against their limit: one budget that every window's store charges.
// Shared by the GUI thread, which keeps the finished uploads, and the threads that read their
// bodies.
class UploadBudget {
public:
    explicit UploadBudget(std::size_t limit = UPLOAD_UNCLAIMED_LIMIT) : limit_(limit) {}
    // Takes `n` bytes; false, taking nothing, when that would pass the limit.
    bool take(std::size_t n);
    void give(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }
    // What can still be taken.
    std::size_t left() const;
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};

// The room to reserve for a body whose page announced `hint` (the header's text, if any) when
// the budget can take `left` more bytes: the announced size, none without a readable hint;
// nullopt when the announced body cannot fit, which refuses the upload before it is read.
std::optional<std::size_t> upload_room(std::optional<std::string_view> hint, std::size_t left);

// The size to grow a body to once its `filled` bytes fill it, with `capacity` reserved, of which
// `room` for the hint: into the reserved room at most UPLOAD_AHEAD at a time; past it by as much
// as has arrived beyond the room, at least UPLOAD_CHUNK and at most UPLOAD_AHEAD, so that a body
// a little longer than its hint grows a little and a long one without a hint is moved into larger
// room only a few times.
std::size_t upload_step(std::size_t filled, std::size_t capacity, std::size_t room);

// The finished uploads of one page, by their one-time ids. GUI thread only. Every byte kept here
// has been taken from the budget, and goes back to it when the upload leaves: taken by its call,
// released, expired, or cleared with the page (the window navigates or closes).
class UploadStore {
public:
    using Clock = std::chrono::steady_clock;
    struct Upload {
        std::string arg;  // the argument's key
        Bytes bytes;
        Clock::time_point arrived;
    };

    explicit UploadStore(std::shared_ptr<UploadBudget> budget) : budget_(std::move(budget)) {}
    ~UploadStore() { clear(); }
    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;

    // Keeps `bytes`, whose size the budget already holds.
    void keep(std::string id, std::string arg, Bytes bytes, Clock::time_point now);
    // Takes an upload out for its call; nullopt when there is none under `id` (any more).
    std::optional<Upload> take(std::string_view id);
    void drop(std::string_view id) { (void)take(id); }
    // Drops every id of a comma-separated list.
    void drop_list(std::string_view ids);
    // Drops the uploads that no call named within UPLOAD_UNCLAIMED_TIME (or the time a test set)
    // of `now`; gives when the next one will, if any is left.
    std::optional<Clock::time_point> drop_unclaimed(Clock::time_point now);
    void clear();
    bool empty() const { return uploads_.empty(); }

private:
    std::shared_ptr<UploadBudget> budget_;
    std::map<std::string, Upload, std::less<>> uploads_;
};

// The time an upload may wait for its call; a test program may shorten it (never a setting of the
// program's own).
std::chrono::milliseconds unclaimed_upload_time();
void set_unclaimed_upload_time(std::chrono::milliseconds time);

}  // namespace norvel::host
