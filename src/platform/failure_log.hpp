#pragma once
// A failure the program deliberately goes on after (a window, a menu bar or a shortcut that did
// not come): one line "norvel: {what}" to standard error, so a user or a maintainer can see why.

#include <string_view>

namespace norvel::platform {

void log_failure(std::string_view what);

}  // namespace norvel::platform
