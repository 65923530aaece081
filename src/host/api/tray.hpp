#pragma once
// The icon in the desktop's status area (status-notifier protocol) with its menu. No GTK here.

#include <string>
#include <variant>
#include <vector>

#include "context/app_context.hpp"
#include "host/api/app.hpp"
#include "host/api/menus.hpp"

namespace norvel::host {

struct TrayIcon {
    context::Image icon;          // handed to the desktop as it is, neither scaled nor converted
    std::string tooltip;          // what the desktop shows for the icon
    std::vector<MenuEntry> menu;  // text items and separators
    MenuHandler handler;          // gets the id of every clicked item, on the GUI thread
};

class Tray {
public:
    virtual ~Tray() = default;
    // Puts the icon into the status area for the rest of the run. The icon does not keep the
    // program alive, and a desktop with no status area yet is not an error.
    virtual Status create(TrayIcon icon) = 0;
};

}  // namespace norvel::host
