/*
 * Builds the menu bar as data and routes its clicks. application_menu fills seven submenus through
 * a lambda that appends each one only when all its items were made. add_rows turns Row tables into
 * items through menu_item, which checks each accelerator with the host parser, so the first bad
 * one fails the whole bar. build_menu installs the bar and attaches route_menu_event. That router
 * handles two ids itself, forwards listed or prefixed ids to the pages, and drops the rest.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <array>

#include "platform/failure_log.hpp"
#include "platform/json_text.hpp"
#include "shell/windows.hpp"

namespace norvel::shell {

namespace {

using host::MenuEntry;
using host::StandardItem;

// Exactly 26 ids fill the array. A shorter list would leave empty entries that match an empty id.
// Ids with a "fmt:" or "save-as:" prefix are matched separately and are not listed. "new-window"
// and "quick-capture" are absent because route_menu_event handles them before the lookup.
constexpr std::array<std::string_view, 26> FORWARDED_IDS{
    "check-updates", "settings",    "new-note",     "duplicate",    "new-tab",     "reopen-tab",     "choose-folder",
    "save",          "close-tab",   "close-window", "export-word",  "export-pdf",  "print",          "quick-open",
    "find-note",     "find",        "insert-table", "back",         "forward",     "toggle-sidebar", "toggle-outline",
    "toggle-source", "toggle-dark", "shortcuts",    "help-website", "help-support"};

// One line of a menu table; every field views a literal, so tables can be written as brace lists
// without owning any text.
struct Row {
    std::string_view id;  // empty: a separator
    std::string_view label;
    // nullopt gives an item with no keyboard shortcut.
    std::optional<std::string_view> accelerator;
};

// Standard items are built by the host and have no accelerator to check, so adding them cannot
// fail.
MenuEntry standard(StandardItem item) { return MenuEntry{item}; }
MenuEntry separator() { return MenuEntry{host::Separator{}}; }

// Appends the text items of `rows` (separators where the id is empty) to `out`.
std::expected<void, std::string> add_rows(std::vector<MenuEntry>& out, std::initializer_list<Row> rows) {
    // Rows are appended in order. At the first item that cannot be made, the rows already added
    // stay in `out`, but the caller then discards the whole bar.
    for (const Row& row : rows) {
        if (row.id.empty()) {
            out.push_back(separator());
            continue;
        }
        std::optional<std::string> accelerator;
        // Copied into an owned string because menu_item takes ownership of all its texts.
        if (row.accelerator) accelerator = std::string(*row.accelerator);
        auto item = menu_item(std::string(row.id), std::string(row.label), std::move(accelerator));
        if (!item) return std::unexpected(std::move(item).error());
        out.push_back(std::move(*item));
    }
    return {};
}

// The empty id is all add_rows looks at; the label and accelerator of a separator are ignored.
constexpr Row SEPARATOR{"", "", std::nullopt};

}  // namespace

std::expected<MenuEntry, std::string> menu_item(std::string id, std::string label,
                                                std::optional<std::string> accelerator) {
    if (accelerator) {
        // The parse only validates. For example, if "CmdOrCtrl+," were refused, its error text
        // would become the error of the whole menu bar.
        if (auto parsed = host::parse_menu_accelerator(*accelerator); !parsed) return std::unexpected(parsed.error());
    }
    // The accelerator's text is stored, not the parsed value. The trailing true makes the item
    // enabled.
    return MenuEntry{host::TextItem{std::move(id), std::move(label), std::move(accelerator), true}};
}

std::expected<host::MenuBar, std::string> application_menu() {
    // Submenus are appended in the order of the calls below, which is their order in the bar.
    host::MenuBar bar;
    // Captures bar by reference and hands fill the new submenu's items. The submenu joins the bar
    // only when fill succeeded, and its error is passed up unchanged.
    auto submenu = [&](std::string title, auto&& fill) -> std::expected<void, std::string> {
        host::Submenu menu{std::move(title), {}};
        if (auto filled = fill(menu.items); !filled) return filled;
        bar.push_back(std::move(menu));
        return {};
    };

    // Standard items surround two text rows here, so only the rows can fail.
    if (auto made = submenu("Norvel",
                            [](std::vector<MenuEntry>& items) -> std::expected<void, std::string> {
                                items.push_back(standard(StandardItem::about));
                                items.push_back(separator());
                                if (auto r = add_rows(items,
                                                      {{"check-updates", "Check for Updates\u2026", std::nullopt},
                                                       {"settings", "Settings\u2026", "CmdOrCtrl+,"}});
                                    !r)
                                    return r;
                                items.push_back(separator());
                                items.push_back(standard(StandardItem::hide));
                                items.push_back(standard(StandardItem::hide_others));
                                items.push_back(standard(StandardItem::show_all));
                                items.push_back(separator());
                                items.push_back(standard(StandardItem::quit));
                                return {};
                            });
        !made)
        return std::unexpected(made.error());

    // "quick-capture" and "new-window" appear here but are routed by route_menu_event itself, not
    // forwarded to the pages.
    if (auto made = submenu(
            "File",
            [](std::vector<MenuEntry>& items) -> std::expected<void, std::string> {
                if (auto r = add_rows(items, {{"new-note", "New Note", "CmdOrCtrl+N"},
                                              {"duplicate", "Duplicate", "CmdOrCtrl+D"},
                                              {"quick-capture", "Quick Capture\u2026", "CmdOrCtrl+Alt+N"},
                                              {"new-tab", "New Tab", "CmdOrCtrl+T"},
                                              {"reopen-tab", "Reopen Closed Tab", "CmdOrCtrl+Shift+T"},
                                              {"new-window", "New Window", "CmdOrCtrl+Shift+N"},
                                              SEPARATOR,
                                              {"choose-folder", "Open Folder\u2026", "CmdOrCtrl+Shift+O"}});
                    !r)
                    return r;
                // "Save As" is complete before it goes into "File".
                host::Submenu save_as{"Save As", {}};
                // The "save-as:" ids reach the pages through the prefix test in
                // is_forwarded_menu_id.
                if (auto r = add_rows(save_as.items, {{"save-as:md", "Markdown (.md)", "CmdOrCtrl+Shift+S"},
                                                      {"save-as:txt", "Plain Text (.txt)", std::nullopt},
                                                      {"save-as:word", "Word (.docx)", std::nullopt},
                                                      {"save-as:pdf", "PDF (.pdf)", std::nullopt},
                                                      {"save-as:html", "HTML (.html)", std::nullopt},
                                                      {"save-as:json", "JSON (.json)", std::nullopt}});
                    !r)
                    return r;
                // Moved in whole after its rows succeeded, between "Open Folder…" and the
                // separator before "Save".
                items.push_back(MenuEntry{std::move(save_as)});
                // The last add_rows result is the lambda's result, so an error here still fails
                // the File submenu.
                return add_rows(items, {SEPARATOR,
                                        {"save", "Save", "CmdOrCtrl+S"},
                                        SEPARATOR,
                                        {"close-tab", "Close Tab", "CmdOrCtrl+W"},
                                        {"close-window", "Close Window", "CmdOrCtrl+Shift+W"},
                                        SEPARATOR,
                                        {"export-word", "Export as Word\u2026", "CmdOrCtrl+Alt+E"},
                                        {"export-pdf", "Export as PDF\u2026", "CmdOrCtrl+Alt+P"},
                                        SEPARATOR,
                                        {"print", "Print\u2026", "CmdOrCtrl+P"}});
            });
        !made)
        return std::unexpected(made.error());

    // Cut, copy and the other standard items are left to the host; only the three search rows go
    // to the pages.
    if (auto made = submenu("Edit",
                            [](std::vector<MenuEntry>& items) -> std::expected<void, std::string> {
                                items.push_back(standard(StandardItem::undo));
                                items.push_back(standard(StandardItem::redo));
                                items.push_back(separator());
                                items.push_back(standard(StandardItem::cut));
                                items.push_back(standard(StandardItem::copy));
                                items.push_back(standard(StandardItem::paste));
                                items.push_back(standard(StandardItem::select_all));
                                items.push_back(separator());
                                return add_rows(items, {{"quick-open", "Search\u2026", "CmdOrCtrl+O"},
                                                        {"find-note", "Find in Note\u2026", "CmdOrCtrl+F"},
                                                        {"find", "Search All Notes\u2026", "CmdOrCtrl+Shift+F"}});
                            });
        !made)
        return std::unexpected(made.error());

    // The return type is deduced from add_rows, which already returns what submenu expects. Every
    // "fmt:" id is forwarded by its prefix.
    if (auto made = submenu("Format",
                            [](std::vector<MenuEntry>& items) {
                                // The headings and the to-do list name Ctrl itself, the rest CmdOrCtrl.
                                return add_rows(items, {{"fmt:h1", "Heading 1", "Ctrl+Shift+1"},
                                                        {"fmt:h2", "Heading 2", "Ctrl+Shift+2"},
                                                        {"fmt:h3", "Heading 3", "Ctrl+Shift+3"},
                                                        {"fmt:p", "Paragraph", "CmdOrCtrl+0"},
                                                        SEPARATOR,
                                                        {"fmt:bold", "Bold", "CmdOrCtrl+B"},
                                                        {"fmt:italic", "Italic", "CmdOrCtrl+I"},
                                                        {"fmt:strike", "Strikethrough", "CmdOrCtrl+Shift+X"},
                                                        {"fmt:code", "Code", "CmdOrCtrl+E"},
                                                        SEPARATOR,
                                                        {"fmt:link", "Link", "CmdOrCtrl+K"},
                                                        SEPARATOR,
                                                        {"fmt:bullet", "Bulleted List", "CmdOrCtrl+Shift+8"},
                                                        {"fmt:numbered", "Numbered List", "CmdOrCtrl+Shift+7"},
                                                        {"fmt:todo", "To-do List", "Ctrl+Shift+4"},
                                                        SEPARATOR,
                                                        {"fmt:quote", "Quote", "CmdOrCtrl+Shift+."},
                                                        {"fmt:divider", "Divider", "CmdOrCtrl+Shift+H"},
                                                        SEPARATOR,
                                                        {"insert-table", "Insert Table\u2026", "CmdOrCtrl+Alt+T"}});
                            });
        !made)
        return std::unexpected(made.error());

    if (auto made = submenu("View",
                            [](std::vector<MenuEntry>& items) {
                                // "toggle-outline" has no accelerator and so nothing to check.
                                return add_rows(items, {{"back", "Back", "CmdOrCtrl+["},
                                                        {"forward", "Forward", "CmdOrCtrl+]"},
                                                        {"toggle-sidebar", "Toggle Sidebar", "CmdOrCtrl+\\"},
                                                        {"toggle-outline", "Outline", std::nullopt},
                                                        SEPARATOR,
                                                        {"toggle-source", "Markdown Source", "CmdOrCtrl+Shift+M"},
                                                        SEPARATOR,
                                                        {"toggle-dark", "Toggle Dark Mode", "CmdOrCtrl+Shift+L"}});
                            });
        !made)
        return std::unexpected(made.error());

    // Only standard items, so this submenu cannot fail.
    if (auto made = submenu("Window",
                            [](std::vector<MenuEntry>& items) -> std::expected<void, std::string> {
                                items.push_back(standard(StandardItem::minimize));
                                items.push_back(standard(StandardItem::maximize));
                                return {};
                            });
        !made)
        return std::unexpected(made.error());

    if (auto made = submenu("Help",
                            [](std::vector<MenuEntry>& items) {
                                // The three Help ids are all in FORWARDED_IDS, so the pages decide
                                // what each one opens.
                                return add_rows(items, {{"shortcuts", "Shortcuts", "CmdOrCtrl+/"},
                                                        {"help-website", "Norvel Website", std::nullopt},
                                                        {"help-support", "Contact Support", std::nullopt}});
                            });
        !made)
        return std::unexpected(made.error());

    // Seven submenus in order: Norvel, File, Edit, Format, View, Window, Help.
    return bar;
}

bool is_forwarded_menu_id(std::string_view id) {
    // Example: "fmt:h1" and "save-as:pdf" pass here without a table lookup.
    if (id.starts_with("fmt:") || id.starts_with("save-as:")) return true;
    // An exact, case-sensitive match over the 26 entries, so "Save" or "save " is not forwarded.
    return std::find(FORWARDED_IDS.begin(), FORWARDED_IDS.end(), id) != FORWARDED_IDS.end();
}

void route_menu_event(host::App& app, std::string_view id) {
    // A click has no caller to answer, so a failure to open the window is only logged.
    if (id == "new-window") {
        platform::log_if_failed(open_main_window(app), "the menu could not open a main window");
        return;
    }
    if (id == "quick-capture") {
        platform::log_if_failed(show_capture_window(app), "the menu could not open the capture window");
        return;
    }
    if (!is_forwarded_menu_id(id)) return;  // the tray's ids among them
    std::string payload;
    // The id goes out as JSON string text, so the payload for new-note is the quoted string
    // "new-note".
    platform::append_json_string(payload, id);
    // No window label is given here, unlike the emit_to used for the capture handover.
    app.emit("norvel4:menu", std::move(payload));
}

host::Status build_menu(host::App& app) {
    // The bar is built before the service is checked, so a bad accelerator fails start-up even on
    // a host without menus.
    auto bar = application_menu();
    if (!bar) return std::unexpected(std::move(bar).error());
    // A host without a menu service shows no menu; the rest of start-up goes on.
    if (host::Menus* menus = app.services().menus) {
        // The handler is attached only after the menu was accepted; a refusal is returned as the
        // start-up status.
        if (auto set = menus->set_application_menu(std::move(*bar)); !set) return set;
        // Captures app by reference, so app must outlive the handler held by the menu service.
        menus->on_menu_event([&app](std::string_view id) { route_menu_event(app, id); });
    }
    return {};
}

}  // namespace norvel::shell
