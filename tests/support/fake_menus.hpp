/*
 * Menu bar and tray fakes. What is handed in is kept for inspection unless fail is set. click
 * forwards an id to the stored handler as a user selection would.
 */
#pragma once
// Menu and tray services without a display: what was set is kept, clicks are made by the test.

#include <optional>
#include <string>
#include <string_view>

#include "host/api/menus.hpp"
#include "host/api/tray.hpp"

namespace norvel::test {

class FakeMenus : public host::Menus {
public:
    host::Status set_application_menu(host::MenuBar menu) override {
        // A refused set leaves any earlier bar in place.
        if (fail) return std::unexpected(std::string("the menu bar could not be made"));
        bar = std::move(menu);
        return {};
    }
    void on_menu_event(host::MenuHandler h) override { handler = std::move(h); }
    // Does nothing before on_menu_event has given a handler.
    void click(std::string_view id) {
        if (handler) handler(id);
    }

    std::optional<host::MenuBar> bar;
    host::MenuHandler handler;
    bool fail = false;
};

class FakeTray : public host::Tray {
public:
    host::Status create(host::TrayIcon made) override {
        if (fail) return std::unexpected(std::string("the tray icon could not be made"));
        icon = std::move(made);
        return {};
    }
    void click(std::string_view id) {
        // Needs both a created icon and a handler on it; otherwise the click is dropped.
        if (icon && icon->handler) icon->handler(id);
    }

    std::optional<host::TrayIcon> icon;
    bool fail = false;
};

}  // namespace norvel::test
