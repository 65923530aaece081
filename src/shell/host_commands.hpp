#pragma once
// Commands that give the pages services of the desktop host rather than of a vault: files set
// aside for the next window, saving exported bytes, printing the page.

#include <mutex>
#include <optional>
#include <string>

#include "host/api/call.hpp"

namespace norvel::shell {

// A value set aside for whichever page asks first; storing replaces what was waiting.
class OpenedSlot {
public:
    void put(std::string value) {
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

// The file the next main window is to show, and an address handed over by the host (nothing
// sets one on this desktop).
extern OpenedSlot OPENED_FILE;
extern OpenedSlot OPENED_URL;

host::Answer open_in_new_window(host::Call& call);
host::Answer take_opened_file(host::Call& call);
host::Answer take_opened_url(host::Call& call);
host::Answer save_file(host::Call& call);
host::Answer print_note(host::Call& call);
host::Answer set_default_md_handler(host::Call& call);

}  // namespace norvel::shell
