#pragma once
// A failure the program deliberately goes on after (a window, a menu bar or a shortcut that did
// not come): one line "norvel: {what}" to standard error, so a user or a maintainer can see why.

#include <expected>
#include <string>
#include <string_view>

namespace norvel::platform {

void log_failure(std::string_view what);

// Logs "norvel: {what}: {error}" when `result` failed.
template <class T>
void log_if_failed(const std::expected<T, std::string>& result, std::string_view what) {
    if (!result) log_failure(std::string(what) + ": " + result.error());
}

}  // namespace norvel::platform
