#pragma once
// The application menu as data, and the service that shows it as the menu bar of the main
// windows. No GTK here: the shell builds the menu and routes its clicks without a display.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/api/app.hpp"

namespace norvel::host {

// The host's own items: shown with the host's labels and doing what a user of this desktop
// expects of them; they carry no id of the program's and never reach its click handler.
enum class StandardItem {
    about,
    hide,
    hide_others,
    show_all,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    maximize,
};

// Modifier names and one key joined by "+": "CmdOrCtrl+Shift+T", "Ctrl+Shift+1", "CmdOrCtrl+\".
// "CmdOrCtrl" (or "CommandOrControl") is the Control key on this desktop.
struct MenuAccelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    // A letter (upper case), a digit, a punctuation character, or a key name such as "F5".
    std::string key;
};

// Parses an accelerator, or tells what is wrong with it.
std::expected<MenuAccelerator, std::string> parse_menu_accelerator(std::string_view text);

struct TextItem {
    std::string id;
    std::string label;
    std::optional<std::string> accelerator;  // as written; parse_menu_accelerator accepts it
    bool enabled = true;
};

struct Separator {};

struct MenuEntry;

struct Submenu {
    std::string title;
    std::vector<MenuEntry> items;
};

struct MenuEntry {
    std::variant<TextItem, StandardItem, Separator, Submenu> value;
};

using MenuBar = std::vector<Submenu>;

// Gets the id of every clicked text item, on the GUI thread.
using MenuHandler = std::function<void(std::string_view id)>;

class Menus {
public:
    virtual ~Menus() = default;
    // Shows `bar` on every main window ("main", "main-N"), those built later included, with its
    // accelerators active while such a window has the focus.
    virtual Status set_application_menu(MenuBar bar) = 0;
    // Replaces the handler of clicks on text items; clicks before the first one are dropped.
    virtual void on_menu_event(MenuHandler handler) = 0;
};

// Whether a window label names a main window: "main" or "main-" followed by anything.
bool is_main_window_label(std::string_view label);

}  // namespace norvel::host
