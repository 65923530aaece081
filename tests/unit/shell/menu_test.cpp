/*
 * Tests the application menu bar, the menu accelerator parser, the routing of menu and tray
 * clicks, and how setup_app installs the menu, its router and the tray. Menus are flattened to one
 * text line per entry, so the whole bar is compared line by line and item ids are pulled back out
 * of those lines. Clicks are judged by what FakeApp records: events sent to pages, windows built,
 * window operations and the exit status. Setup runs against fake menu and tray services, including
 * their failures, to pin down the order of its steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menu.hpp"
#include "shell/setup_app.hpp"
#include "shell/shortcut_state.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_menus.hpp"
#include "watcher/watch_registry.hpp"

using namespace norvel;

namespace {

// Maps each standard item to a bracketed token for the flattened lines; "?" covers a value outside
// the listed enumerators.
const char* standard_name(host::StandardItem item) {
    switch (item) {
        case host::StandardItem::about: return "<about>";
        case host::StandardItem::hide: return "<hide>";
        case host::StandardItem::hide_others: return "<hide-others>";
        case host::StandardItem::show_all: return "<show-all>";
        case host::StandardItem::quit: return "<quit>";
        case host::StandardItem::undo: return "<undo>";
        case host::StandardItem::redo: return "<redo>";
        case host::StandardItem::cut: return "<cut>";
        case host::StandardItem::copy: return "<copy>";
        case host::StandardItem::paste: return "<paste>";
        case host::StandardItem::select_all: return "<select-all>";
        case host::StandardItem::minimize: return "<minimize>";
        case host::StandardItem::maximize: return "<maximize>";
    }
    return "?";
}

// One line per entry: "File/Save As/save-as:md|Markdown (.md)|CmdOrCtrl+Shift+S", "Edit/---".
void flatten(const std::string& where, const std::vector<host::MenuEntry>& items, std::vector<std::string>& out) {
    // Every text item must be enabled and becomes path, id, label and accelerator or "-"; a
    // submenu, the one alternative left, recurses with its title and "/" added to the path.
    for (const auto& entry : items) {
        if (const auto* text = std::get_if<host::TextItem>(&entry.value)) {
            EXPECT_TRUE(text->enabled) << text->id;
            out.push_back(where + text->id + "|" + text->label + "|" + text->accelerator.value_or("-"));
        } else if (const auto* item = std::get_if<host::StandardItem>(&entry.value)) {
            out.push_back(where + standard_name(*item));
        } else if (std::holds_alternative<host::Separator>(entry.value)) {
            out.push_back(where + "---");
        } else {
            const auto& sub = std::get<host::Submenu>(entry.value);
            flatten(where + sub.title + "/", sub.items, out);
        }
    }
}

// Each top-level submenu starts the path with its own title.
std::vector<std::string> flatten(const host::MenuBar& bar) {
    std::vector<std::string> out;
    for (const auto& sub : bar) flatten(sub.title + "/", sub.items, out);
    return out;
}

// Keeps only text lines, those with a '|'. The id lies between the last '/' before the first '|'
// and that '|': in "File/Save As/save-as:md|Markdown (.md)|..." it is "save-as:md"; a '/' in a
// label or accelerator, as in "CmdOrCtrl+/", comes after the '|' and is not seen.
std::vector<std::string> text_ids(const host::MenuBar& bar) {
    std::vector<std::string> ids;
    for (const auto& line : flatten(bar)) {
        auto bar_at = line.find('|');
        if (bar_at == std::string::npos) continue;
        ids.push_back(line.substr(line.rfind('/', bar_at) + 1, bar_at - line.rfind('/', bar_at) - 1));
    }
    return ids;
}

}  // namespace

// Fixes the seven titles and every entry, separators and standard items included, with its id,
// label and accelerator, in order.
TEST(ApplicationMenu, HoldsTheSevenSubmenusItemByItem) {
    auto bar = shell::application_menu();
    ASSERT_TRUE(bar) << bar.error();
    std::vector<std::string> titles;
    for (const auto& sub : *bar) titles.push_back(sub.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Norvel", "File", "Edit", "Format", "View", "Window", "Help"}));

    const std::vector<std::string> expected{
        "Norvel/<about>",
        "Norvel/---",
        "Norvel/check-updates|Check for Updates\u2026|-",
        "Norvel/settings|Settings\u2026|CmdOrCtrl+,",
        "Norvel/---",
        "Norvel/<hide>",
        "Norvel/<hide-others>",
        "Norvel/<show-all>",
        "Norvel/---",
        "Norvel/<quit>",
        "File/new-note|New Note|CmdOrCtrl+N",
        "File/duplicate|Duplicate|CmdOrCtrl+D",
        "File/quick-capture|Quick Capture\u2026|CmdOrCtrl+Alt+N",
        "File/new-tab|New Tab|CmdOrCtrl+T",
        "File/reopen-tab|Reopen Closed Tab|CmdOrCtrl+Shift+T",
        "File/new-window|New Window|CmdOrCtrl+Shift+N",
        "File/---",
        "File/choose-folder|Open Folder\u2026|CmdOrCtrl+Shift+O",
        "File/Save As/save-as:md|Markdown (.md)|CmdOrCtrl+Shift+S",
        "File/Save As/save-as:txt|Plain Text (.txt)|-",
        "File/Save As/save-as:word|Word (.docx)|-",
        "File/Save As/save-as:pdf|PDF (.pdf)|-",
        "File/Save As/save-as:html|HTML (.html)|-",
        "File/Save As/save-as:json|JSON (.json)|-",
        "File/---",
        "File/save|Save|CmdOrCtrl+S",
        "File/---",
        "File/close-tab|Close Tab|CmdOrCtrl+W",
        "File/close-window|Close Window|CmdOrCtrl+Shift+W",
        "File/---",
        "File/export-word|Export as Word\u2026|CmdOrCtrl+Alt+E",
        "File/export-pdf|Export as PDF\u2026|CmdOrCtrl+Alt+P",
        "File/---",
        "File/print|Print\u2026|CmdOrCtrl+P",
        "Edit/<undo>",
        "Edit/<redo>",
        "Edit/---",
        "Edit/<cut>",
        "Edit/<copy>",
        "Edit/<paste>",
        "Edit/<select-all>",
        "Edit/---",
        "Edit/quick-open|Search\u2026|CmdOrCtrl+O",
        "Edit/find-note|Find in Note\u2026|CmdOrCtrl+F",
        "Edit/find|Search All Notes\u2026|CmdOrCtrl+Shift+F",
        "Format/fmt:h1|Heading 1|Ctrl+Shift+1",
        "Format/fmt:h2|Heading 2|Ctrl+Shift+2",
        "Format/fmt:h3|Heading 3|Ctrl+Shift+3",
        "Format/fmt:p|Paragraph|CmdOrCtrl+0",
        "Format/---",
        "Format/fmt:bold|Bold|CmdOrCtrl+B",
        "Format/fmt:italic|Italic|CmdOrCtrl+I",
        "Format/fmt:strike|Strikethrough|CmdOrCtrl+Shift+X",
        "Format/fmt:code|Code|CmdOrCtrl+E",
        "Format/---",
        "Format/fmt:link|Link|CmdOrCtrl+K",
        "Format/---",
        "Format/fmt:bullet|Bulleted List|CmdOrCtrl+Shift+8",
        "Format/fmt:numbered|Numbered List|CmdOrCtrl+Shift+7",
        "Format/fmt:todo|To-do List|Ctrl+Shift+4",
        "Format/---",
        "Format/fmt:quote|Quote|CmdOrCtrl+Shift+.",
        "Format/fmt:divider|Divider|CmdOrCtrl+Shift+H",
        "Format/---",
        "Format/insert-table|Insert Table\u2026|CmdOrCtrl+Alt+T",
        "View/back|Back|CmdOrCtrl+[",
        "View/forward|Forward|CmdOrCtrl+]",
        "View/toggle-sidebar|Toggle Sidebar|CmdOrCtrl+\\",
        "View/toggle-outline|Outline|-",
        "View/---",
        "View/toggle-source|Markdown Source|CmdOrCtrl+Shift+M",
        "View/---",
        "View/toggle-dark|Toggle Dark Mode|CmdOrCtrl+Shift+L",
        "Window/<minimize>",
        "Window/<maximize>",
        "Help/shortcuts|Shortcuts|CmdOrCtrl+/",
        "Help/help-website|Norvel Website|-",
        "Help/help-support|Contact Support|-",
    };
    EXPECT_EQ(flatten(*bar), expected);
}

TEST(ApplicationMenu, EveryAcceleratorParsesAndEveryIdIsRouted) {
    auto bar = shell::application_menu();
    ASSERT_TRUE(bar);
    // The accelerator is the text after the last '|'; standard items and separators have no '|'
    // and are skipped, as are items without an accelerator.
    for (const auto& line : flatten(*bar)) {
        auto accel = line.substr(line.rfind('|') + 1);
        if (line.find('|') == std::string::npos || accel == "-") continue;
        EXPECT_TRUE(host::parse_menu_accelerator(accel)) << line;
    }
    // For each id exactly one holds: new-window and quick-capture are handled natively, every
    // other id is forwarded.
    for (const auto& id : text_ids(*bar)) {
        bool native = id == "new-window" || id == "quick-capture";
        EXPECT_NE(native, shell::is_forwarded_menu_id(id)) << id;
    }
}

// CmdOrCtrl and Ctrl both set control, a lower-case letter comes back upper-case, and named keys
// such as F10 and PageDown are kept. Refused: empty input, a modifier with no key, an empty part,
// a modifier after the key, an unknown name, F0, F25 and a space.
TEST(MenuAccelerator, ParsesModifiersAndOneKey) {
    struct Case {
        const char* text;
        bool control, shift, alt;
        const char* key;
    };
    for (const Case& c :
         {Case{"CmdOrCtrl+Shift+T", true, true, false, "T"}, Case{"Ctrl+Shift+1", true, true, false, "1"},
          Case{"CmdOrCtrl+\\", true, false, false, "\\"}, Case{"CmdOrCtrl+Alt+n", true, false, true, "N"},
          Case{"Shift+F10", false, true, false, "F10"}, Case{"Alt+PageDown", false, false, true, "PageDown"}}) {
        auto parsed = host::parse_menu_accelerator(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->control, c.control) << c.text;
        EXPECT_EQ(parsed->shift, c.shift) << c.text;
        EXPECT_EQ(parsed->alt, c.alt) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
    for (const char* bad : {"", "CmdOrCtrl", "CmdOrCtrl+", "+B", "CmdOrCtrl++B", "CmdOrCtrl+B+Shift", "Ctrl+Nope",
                            "Ctrl+F0", "Ctrl+F25", "Ctrl+ "}) {
        auto parsed = host::parse_menu_accelerator(bad);
        ASSERT_FALSE(parsed) << bad;
        // The error text starts with the whole input inside backquotes.
        EXPECT_TRUE(parsed.error().starts_with("invalid accelerator `" + std::string(bad) + "`")) << parsed.error();
    }
    // menu_item refuses an item whose accelerator does not parse.
    EXPECT_FALSE(shell::menu_item("x", "X", "Ctrl+Nope"));
}

// Every forwarded id becomes one event for all windows (empty target) whose payload is the id as a
// JSON string.
TEST(MenuRouter, ForwardsEveryMenuIdToAllWindowsAsAJsonString) {
    test::FakeApp app;
    app.windows["main"] = {};
    auto bar = shell::application_menu();
    ASSERT_TRUE(bar);
    std::vector<std::string> ids = text_ids(*bar);
    // Any id with one of the prefixes goes on, also one no item carries.
    ids.push_back("fmt:");
    ids.push_back("fmt:anything");
    ids.push_back("save-as:");
    ids.push_back("save-as:rtf");
    std::size_t forwarded = 0;
    for (const auto& id : ids) {
        if (id == "new-window" || id == "quick-capture") continue;
        app.events.clear();
        shell::route_menu_event(app, id);
        ASSERT_EQ(app.events.size(), 1u) << id;
        EXPECT_EQ(app.events[0].target, "") << id;
        EXPECT_EQ(app.events[0].event, "norvel4:menu");
        EXPECT_EQ(app.events[0].payload, "\"" + id + "\"");
        ++forwarded;
    }
    // Of the bar's 48 text ids, 46 are forwarded, 26 plain, 14 fmt: and 6 save-as:, plus the 4
    // pushed above.
    EXPECT_EQ(forwarded, 26u + 14u + 6u + 4u);
    EXPECT_EQ(app.built, std::vector<std::string>{}) << "no window opened by a forwarded id";
    EXPECT_TRUE(app.window_ops.empty());
}

// Tray ids, the empty id, case changes, prefixes without their colon and ids with extra characters
// send nothing, build nothing and do not quit.
TEST(MenuRouter, IgnoresTrayIdsAndNearMisses) {
    test::FakeApp app;
    for (const char* id : {"tray-capture", "tray-open", "tray-quit", "", "FMT:bold", "fmt", "save-as", "Save",
                           "new-note ", " print", "new-window2", "quick-capture\u2026"}) {
        shell::route_menu_event(app, id);
        EXPECT_TRUE(app.events.empty()) << id;
    }
    EXPECT_TRUE(app.built.empty());
    EXPECT_FALSE(app.exit_status);
}

TEST(MenuRouter, OpensWindowsNativelyAndSendsNothing) {
    test::FakeApp app;
    app.windows["main"] = {};
    // Reads the shared counter so the expected label holds whatever earlier tests did.
    std::uint32_t before = shell::MAIN_WINDOW_COUNTER.load();
    shell::route_menu_event(app, "new-window");
    ASSERT_EQ(app.built.size(), 1u);
    // With "main" open, new-window builds the next numbered label.
    EXPECT_EQ(app.built[0], "main-" + std::to_string(before + 1));
    shell::route_menu_event(app, "quick-capture");
    shell::route_menu_event(app, "quick-capture");  // shown and focused again, not rebuilt
    EXPECT_EQ(app.built.back(), "capture");
    EXPECT_EQ(app.built.size(), 2u);
    EXPECT_EQ(app.window_ops.back(), "focus:capture");
    EXPECT_TRUE(app.events.empty());

    app.fail_builds = true;  // a window that cannot be made is no error of the click
    // The failed build is dropped and no event goes to the pages.
    shell::route_menu_event(app, "new-window");
    EXPECT_TRUE(app.events.empty());
}

// After setup the watch registry is in the app state, the seven-submenu bar is set, and a click on
// the bar reaches the router, which sends the fmt:bold event.
TEST(BuildMenu, SetupSetsTheRegistryTheMenuItsRouterAndTheTray) {
    test::FakeApp app;
    test::FakeMenus menus;
    test::FakeTray tray;
    app.services_.menus = &menus;
    app.services_.tray = &tray;
    ASSERT_TRUE(shell::setup_app(app));
    EXPECT_NE(app.state().get<watcher::WatchRegistry>(), nullptr);
    ASSERT_TRUE(menus.bar);
    EXPECT_EQ(menus.bar->size(), 7u);

    menus.click("fmt:bold");
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].payload, "\"fmt:bold\"");

    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->tooltip, "Norvel");
    EXPECT_EQ(tray.icon->icon.width, 32);
    EXPECT_EQ(tray.icon->icon.height, 32);
    // The tray icon is 32 by 32 and shares its pixel buffer with the default window icon: the data
    // pointers are equal.
    EXPECT_EQ(tray.icon->icon.rgba.data(), app.context().default_window_icon->rgba.data());
    std::vector<std::string> items;
    // The tray menu is flattened with an empty path.
    flatten("", tray.icon->menu, items);
    EXPECT_EQ(items, (std::vector<std::string>{"tray-capture|Quick Capture|-", "tray-open|Open Norvel|-", "---",
                                               "tray-quit|Quit Norvel|-"}));
    // Tray clicks go to the tray's handler, never to the pages.
    tray.click("tray-capture");
    // The tray click built the capture window, and the only event is still the fmt:bold one from
    // before.
    EXPECT_EQ(app.built, std::vector<std::string>{"capture"});
    EXPECT_EQ(app.events.size(), 1u);
}

// Runs once with the menu failing and once with the tray failing; either way setup answers with
// that step's text and no shortcut state is stored. The tray is never set and the menu handler
// exists only when the menu succeeded, so the order is menu, its router, then tray.
TEST(BuildMenu, AFailureEndsSetupBeforeTheShortcutStep) {
    for (bool menu_fails : {true, false}) {
        test::FakeApp app;
        test::FakeMenus menus;
        test::FakeTray tray;
        menus.fail = menu_fails;
        tray.fail = !menu_fails;
        app.services_.menus = &menus;
        app.services_.tray = &tray;
        auto setup = shell::setup_app(app);
        ASSERT_FALSE(setup);
        EXPECT_EQ(setup.error(), menu_fails ? "the menu bar could not be made" : "the tray icon could not be made");
        EXPECT_EQ(app.state().get<shell::engagement::ShortcutStateData>(), nullptr);
        // The tray comes only after the menu and its router.
        EXPECT_EQ(tray.icon.has_value(), false);
        EXPECT_EQ(static_cast<bool>(menus.handler), !menu_fails);
    }
}

// tray-open works on "main" only: if it exists it is unminimized, shown and focused and nothing is
// built, and other main windows are left alone.
TEST(TrayHandler, OpenBringsBackMainOnly) {
    {
        test::FakeApp app;  // "main" is there, minimised or not
        app.windows["main"] = {};
        app.windows["main-1"] = {};
        shell::on_tray_menu_event(app, "tray-open");
        EXPECT_TRUE(app.built.empty());
        EXPECT_EQ(app.window_ops, (std::vector<std::string>{"unminimize:main", "show:main", "focus:main"}));
    }
    {
        test::FakeApp app;  // only main-2 left: a new "main" is made and brought forward
        app.windows["main-2"] = {};
        shell::on_tray_menu_event(app, "tray-open");
        // With no "main", a new one is built and focused, and main-2 gets no operation.
        EXPECT_EQ(app.built, std::vector<std::string>{"main"});
        for (const auto& op : app.window_ops) EXPECT_FALSE(op.ends_with("main-2")) << op;
        EXPECT_EQ(app.window_ops.back(), "focus:main");
    }
    {
        test::FakeApp app;  // "main" cannot be made: nothing to show, nothing reported
        app.fail_builds = true;
        // A failed build leaves nothing to show.
        shell::on_tray_menu_event(app, "tray-open");
        EXPECT_TRUE(app.window_ops.empty());
    }
}

// tray-capture builds the capture window once and only refocuses it after that.
TEST(TrayHandler, QuitCaptureAndOtherIds) {
    test::FakeApp app;
    app.windows["main"] = {};
    shell::on_tray_menu_event(app, "tray-capture");
    shell::on_tray_menu_event(app, "tray-capture");
    EXPECT_EQ(app.built, std::vector<std::string>{"capture"});
    EXPECT_EQ(app.window_ops.back(), "focus:capture");
    EXPECT_FALSE(app.exit_status);

    auto ops = app.window_ops;
    // Case changes, menu ids and the empty id are ignored by the tray handler.
    for (const char* id : {"Tray-quit", "new-window", "fmt:bold", ""}) shell::on_tray_menu_event(app, id);
    EXPECT_EQ(app.window_ops, ops);
    EXPECT_EQ(app.built.size(), 1u);
    EXPECT_FALSE(app.exit_status);

    // tray-quit sets exit status 0 without touching any window or sending an event.
    shell::on_tray_menu_event(app, "tray-quit");
    EXPECT_EQ(app.exit_status, 0);
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(app.window_ops, ops) << "no window is asked before the program ends";
}
