/*
 * Implements the shared upload budget with a lock-free compare-and-swap, the sizing rules for
 * reading a body, and the per-page store. Each stored upload stays charged to the budget until it
 * is taken, dropped, expired or cleared. The unclaimed wait is a process-wide atomic, so it can be
 * changed while stores run.
 */
#include "host/upload_store.hpp"

#include <algorithm>
#include <charconv>

namespace norvel::host {

namespace {

std::atomic<std::chrono::milliseconds::rep> unclaimed_time{UPLOAD_UNCLAIMED_TIME.count()};

}  // namespace

bool UploadBudget::take(std::size_t n) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        // n is compared with limit_ before the subtraction, so limit_ - n cannot wrap. A failed
        // exchange reloads held and the check runs again. With a 512 MiB limit and 500 MiB held,
        // taking 20 MiB fails.
        if (n > limit_ || held > limit_ - n) return false;
    } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    return true;
}

std::size_t UploadBudget::left() const {
    std::size_t held = held_.load(std::memory_order_relaxed);
    // Clamped at zero rather than wrapping when held is at or above the limit.
    return held < limit_ ? limit_ - held : 0;
}

std::optional<std::size_t> upload_room(std::optional<std::string_view> hint, std::size_t left) {
    // No hint means no reserved room (0), not a refusal. A hint that is not a number, or only
    // partly one, also gives 0. A number too large to parse, or above left, refuses the upload.
    if (!hint) return 0;
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(hint->data(), hint->data() + hint->size(), n);
    if (error == std::errc::result_out_of_range) return std::nullopt;
    if (error != std::errc{} || end != hint->data() + hint->size()) return 0;
    if (n > left) return std::nullopt;
    return static_cast<std::size_t>(n);
}

std::size_t upload_step(std::size_t filled, std::size_t capacity, std::size_t room) {
    if (filled < capacity) return filled + std::min(UPLOAD_AHEAD, capacity - filled);
    // Past the reserved capacity, growth is what has arrived beyond room, clamped to 4 to 64 MiB.
    // With room 10 MiB and 30 MiB filled it grows by 20 MiB to 50 MiB. With no hint (room 0) the
    // body doubles until steps reach 64 MiB.
    return filled + std::clamp(filled - std::min(filled, room), UPLOAD_CHUNK, UPLOAD_AHEAD);
}

void UploadStore::keep(std::string id, std::string arg, Bytes bytes, Clock::time_point now) {
    std::size_t size = bytes.size();
    auto [it, added] = uploads_.try_emplace(std::move(id), Upload{std::move(arg), std::move(bytes), now});
    // Ids are random, so a repeat is as good as impossible; its bytes are given back all the same.
    if (!added) budget_->give(size);
}

std::optional<UploadStore::Upload> UploadStore::take(std::string_view id) {
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return std::nullopt;
    Upload upload = std::move(it->second);
    uploads_.erase(it);
    budget_->give(upload.bytes.size());
    return upload;
}

void UploadStore::drop_list(std::string_view ids) {
    while (!ids.empty()) {
        std::size_t comma = ids.find(',');
        drop(ids.substr(0, comma));
        // An empty segment, as in ",,", passes an empty id to drop, which finds nothing. After a
        // trailing comma the remaining text is empty and the loop ends.
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
    }
}

std::optional<UploadStore::Clock::time_point> UploadStore::drop_unclaimed(Clock::time_point now) {
    auto wait = unclaimed_upload_time();
    std::optional<Clock::time_point> next;
    for (auto it = uploads_.begin(); it != uploads_.end();) {
        Clock::time_point due = it->second.arrived + wait;
        if (due <= now) {
            budget_->give(it->second.bytes.size());
            it = uploads_.erase(it);
            continue;
        }
        // Keeps the earliest due time among the uploads that remain. The result is nullopt when
        // the sweep leaves the store empty.
        if (!next || due < *next) next = due;
        ++it;
    }
    return next;
}

void UploadStore::clear() {
    for (auto& [id, upload] : uploads_) budget_->give(upload.bytes.size());
    uploads_.clear();
}

std::chrono::milliseconds unclaimed_upload_time() {
    return std::chrono::milliseconds(unclaimed_time.load(std::memory_order_relaxed));
}

void set_unclaimed_upload_time(std::chrono::milliseconds time) {
    unclaimed_time.store(time.count(), std::memory_order_relaxed);
}

}  // namespace norvel::host
