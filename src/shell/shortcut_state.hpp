#pragma once
// The quick-note accelerator currently registered with the global-shortcut service.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace norvel::shell::engagement {

// One replacement of the shortcut holds the lock across its calls into the shortcut service, so
// that the stored accelerator always names what is registered.
class ShortcutStateData {
public:
    ShortcutStateData() = default;
    // Only for handing a fresh value to state management.
    ShortcutStateData(ShortcutStateData&& other) noexcept {
        std::lock_guard lock(other.mutex_);
        accelerator_ = std::move(other.accelerator_);
    }

    // The lock and the accelerator it guards; none when no quick-note shortcut is registered.
    std::pair<std::unique_lock<std::mutex>, std::optional<std::string>*> lock() {
        return {std::unique_lock(mutex_), &accelerator_};
    }

private:
    std::mutex mutex_;
    std::optional<std::string> accelerator_;
};

}  // namespace norvel::shell::engagement
