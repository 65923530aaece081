#pragma once
// Which window labels are taken. A label is reserved before its window is built, so that two
// builds of one label racing on two threads end with one window and one refusal.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "host/api/app.hpp"

namespace norvel::host {

class LabelRegistry {
public:
    // Takes the label for a window about to be built; refused when it is built or being built.
    Status reserve(std::string_view label);
    // The window of a reserved label exists now.
    void commit(std::string_view label);
    // The build failed or the window is gone: the label is free again.
    void release(std::string_view label);
    // True only for labels whose window exists (not for one still being built).
    bool exists(std::string_view label) const;

private:
    enum class State { building, built };
    mutable std::mutex mutex_;
    std::map<std::string, State, std::less<>> labels_;
};

// The answer to an operation on a window that does not exist.
std::string no_window_text(std::string_view label);

}  // namespace norvel::host
