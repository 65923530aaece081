/*
 * Tracks window labels in a two-state map guarded by one mutex. reserve adds a label as building
 * and refuses any duplicate. commit marks it built, release removes it in either state, and exists
 * counts only built labels.
 */
#include "host/label_registry.hpp"

#include <fmt/format.h>

namespace norvel::host {

Status LabelRegistry::reserve(std::string_view label) {
    if (label.empty()) return std::unexpected(std::string("a window label must not be empty"));
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry untouched, so a second reserve of a label that is
    // building or built is refused.
    auto [it, inserted] = labels_.try_emplace(std::string(label), State::building);
    if (!inserted) return std::unexpected(fmt::format("a window labelled `{}` already exists", label));
    return {};
}

void LabelRegistry::commit(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = labels_.find(label); it != labels_.end()) it->second = State::built;
}

void LabelRegistry::release(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = labels_.find(label); it != labels_.end()) labels_.erase(it);
}

bool LabelRegistry::exists(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = labels_.find(label);
    return it != labels_.end() && it->second == State::built;
}

std::string no_window_text(std::string_view label) { return fmt::format("no window labelled `{}`", label); }

}  // namespace norvel::host
