/*
 * Builds the tray icon's menu and turns its clicks into native window actions. tray_menu makes the
 * three items and the separator, stopping at the first item that fails. build_tray hands that
 * menu, the default window icon and a click handler to the tray service. on_tray_menu_event
 * matches the item id to open or raise the main window, quit, or show the capture window.
 */
#include "shell/tray.hpp"

#include "host/api/tray.hpp"
#include "platform/failure_log.hpp"
#include "shell/menu.hpp"
#include "shell/windows.hpp"

namespace norvel::shell {

std::expected<std::vector<host::MenuEntry>, std::string> tray_menu() {
    std::vector<host::MenuEntry> items;
    // Items are made in display order; the first failure is returned and no partial menu is kept.
    for (auto [id, label] : {std::pair{"tray-capture", "Quick Capture"}, std::pair{"tray-open", "Open Norvel"}}) {
        auto item = menu_item(id, label);
        if (!item) return std::unexpected(std::move(item).error());
        items.push_back(std::move(*item));
    }
    items.push_back(host::MenuEntry{host::Separator{}});
    auto quit = menu_item("tray-quit", "Quit Norvel");
    if (!quit) return std::unexpected(std::move(quit).error());
    items.push_back(std::move(*quit));
    return items;
}

host::Status build_tray(host::App& app) {
    // The menu is built first, so a failing item is reported even when there is no icon or tray
    // service.
    auto menu = tray_menu();
    if (!menu) return std::unexpected(std::move(menu).error());
    const auto& icon = app.context().default_window_icon;
    host::Tray* tray = app.services().tray;
    if (!icon || !tray) return {};
    // The handler captures app by reference, so the App must outlive the tray icon.
    return tray->create(host::TrayIcon{*icon, "Norvel", std::move(*menu),
                                       [&app](std::string_view id) { on_tray_menu_event(app, id); }});
}

void on_tray_menu_event(host::App& app, std::string_view id) {
    // An id that matches none of the three branches does nothing.
    if (id == "tray-open") {
        // Only "main" is brought back; main-1 and the like are never the target.
        if (!app.has_window("main"))
            platform::log_if_failed(open_main_window(app), "the tray could not open the main window");
        // Checked again instead of trusting the open result: if opening failed, which was only
        // logged, nothing is brought forward.
        if (app.has_window("main")) bring_forward(app, "main");
    } else if (id == "tray-quit") {
        // No window is asked and no page is told.
        app.exit(0);
    } else if (id == "tray-capture") {
        platform::log_if_failed(show_capture_window(app), "the tray could not open the capture window");
    }
}

}  // namespace norvel::shell
