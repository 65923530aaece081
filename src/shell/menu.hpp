#pragma once
// The application menu: its items as data, building it at start-up, and routing its clicks.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/app.hpp"
#include "host/api/menus.hpp"

namespace norvel::shell {

// An enabled text item, or the error of an accelerator the host cannot bind.
std::expected<host::MenuEntry, std::string> menu_item(std::string id, std::string label,
                                                      std::optional<std::string> accelerator = std::nullopt);

// The seven submenus of the menu bar, in order, or the first item that could not be made.
std::expected<host::MenuBar, std::string> application_menu();

// Sets the application menu and attaches its router; a host without a menu service shows none.
host::Status build_menu(host::App& app);

// The application-wide click handler: opens windows for "new-window" and "quick-capture" and
// forwards every other id of the menu to the pages as "norvel4:menu".
void route_menu_event(host::App& app, std::string_view id);

// Whether an id is one the pages get as "norvel4:menu".
bool is_forwarded_menu_id(std::string_view id);

}  // namespace norvel::shell
