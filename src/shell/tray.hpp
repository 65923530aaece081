#pragma once
// The tray icon's menu and its click handler; the tray acts natively and tells the pages nothing.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/app.hpp"
#include "host/api/menus.hpp"

namespace norvel::shell {

// "Quick Capture", "Open Norvel", a separator, "Quit Norvel".
std::expected<std::vector<host::MenuEntry>, std::string> tray_menu();

// Makes the tray icon from the default window icon with its menu and handler. Without a default
// icon (or a tray service) there is no icon, and that is not an error.
host::Status build_tray(host::App& app);

void on_tray_menu_event(host::App& app, std::string_view id);

}  // namespace norvel::shell
