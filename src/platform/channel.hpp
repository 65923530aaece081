#pragma once
// An unbounded in-process queue with any number of sending ends and one receiving end. The
// channel closes for the receiver once every sending end is gone and nothing is left queued.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace norvel::platform {

namespace channel_detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiving end is gone; the item is then dropped.
    bool send(T item) {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->items.push_back(std::move(item));
        }
        shared_->ready.notify_one();
        return true;
    }

private:
    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    void release() {
        if (!shared_) return;
        bool last;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->ready.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

enum class ReceiveStatus { item, timeout, closed };

template <class T>
struct Received {
    ReceiveStatus status = ReceiveStatus::closed;
    std::optional<T> item;  // set when status is item
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        shared_ = std::move(other.shared_);
        return *this;
    }
    ~Receiver() { close(); }

    // Waits without limit; nothing when the channel is closed.
    std::optional<T> receive() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
        return take(lock).item;
    }

    // Waits at most `limit` (not at all for a limit of zero or less).
    template <class Rep, class Period>
    Received<T> receive_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(shared_->mutex);
        bool ready = shared_->ready.wait_for(lock, limit,
                                             [&] { return !shared_->items.empty() || shared_->senders == 0; });
        if (!ready) return {ReceiveStatus::timeout, std::nullopt};
        return take(lock);
    }

private:
    Received<T> take(std::unique_lock<std::mutex>&) {
        if (shared_->items.empty()) return {ReceiveStatus::closed, std::nullopt};
        Received<T> r{ReceiveStatus::item, std::move(shared_->items.front())};
        shared_->items.pop_front();
        return r;
    }
    void close() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->items);
        }
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace norvel::platform
