#pragma once
// The process-wide slots: a value set aside by one command for whichever page asks first. Each
// is held only for its own store or take, never together with another.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace norvel::shell {

// A lock around an optional text; storing replaces what was waiting, taking empties it.
class Slot {
public:
    void put(std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> value_;
};

// The file the next main window is to show.
extern Slot OPENED_FILE;
// An address handed over by the host; nothing sets one on this desktop.
extern Slot OPENED_URL;
// The id of a note saved in the quick-capture window, until the main page takes it.
extern Slot PENDING_CAPTURE_NOTE;

}  // namespace norvel::shell
