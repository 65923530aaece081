// The application menu as a GTK menu bar on every main window, its accelerators bound to that
// window, and the host's standard items.

#include <fmt/format.h>

#include "gtk/host.hpp"
#include "gtk/services.hpp"
#include "gtk/window.hpp"
#include "platform/failure_log.hpp"

namespace norvel::host::gtk {

namespace {

// A menu's name for a key that is neither one character nor an F key, paired with the name GDK's
// keyval lookup knows it by.
struct KeyName {
    std::string_view name;
    const char* gdk;
};
// Looked up by exact, case-sensitive name: "PageUp" becomes gdk_keyval_from_name("Page_Up"). A
// name not in the table leaves the key at 0, so to_gtk fails.
constexpr KeyName NAMED_KEYS[] = {
    {"Space", "space"},   {"Tab", "Tab"},       {"Enter", "Return"}, {"Escape", "Escape"},  {"Backspace", "BackSpace"},
    {"Delete", "Delete"}, {"Insert", "Insert"}, {"Up", "Up"},        {"Down", "Down"},      {"Left", "Left"},
    {"Right", "Right"},   {"Home", "Home"},     {"End", "End"},      {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
};

// A key value and modifier mask in the form GTK's accelerator calls take them; a key of 0 means no
// key.
struct GtkAccelerator {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// Turns a menu's accelerator text into a GDK key and modifier mask. It fails when the parser
// rejects the text or when this display has no such key. For example, a parsed key "A" with
// control and shift set gives GDK_KEY_a with Control|Shift, and a key "F5" is looked up by name as
// written.
std::expected<GtkAccelerator, std::string> to_gtk(const std::string& text) {
    auto parsed = parse_menu_accelerator(text);
    if (!parsed) return std::unexpected(parsed.error());
    GtkAccelerator out;
    const std::string& key = parsed->key;
    if (key.size() == 1) {
        // Letters are bound in lower case: GTK matches Shift+letter by the key, not the capital.
        out.key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
    } else if (key[0] == 'F') {
        // A name longer than one character that starts with F is taken as a function key and
        // passed to GDK under its own name.
        out.key = gdk_keyval_from_name(key.c_str());
    } else {
        for (const auto& named : NAMED_KEYS)
            if (named.name == key) out.key = gdk_keyval_from_name(named.gdk);
    }
    // GDK answers 0 or VoidSymbol for names it does not know, so both count as no key.
    if (out.key == 0 || out.key == GDK_KEY_VoidSymbol)
        return std::unexpected(fmt::format("invalid accelerator `{}`: no such key here", text));
    int mods = 0;
    if (parsed->control) mods |= GDK_CONTROL_MASK;
    if (parsed->shift) mods |= GDK_SHIFT_MASK;
    // Alt maps to MOD1, the mask GTK 3 reports for the Alt key.
    if (parsed->alt) mods |= GDK_MOD1_MASK;
    if (parsed->super) mods |= GDK_SUPER_MASK;
    out.mods = static_cast<GdkModifierType>(mods);
    return out;
}

// The accelerators of one window's bar, for the keys GTK's own matching misses.
struct Bindings {
    // One accelerator: the lower-case key, the modifier mask it was bound with, and the item it
    // activates.
    struct Binding {
        guint key;
        int mods;
        GtkWidget* item;
    };
    std::vector<Binding> all;
};

// Only these four modifiers take part in matching; lock and mouse-button bits in an event's state
// are masked out.
constexpr int MODIFIERS = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;

// GTK matches an accelerator by the symbol the keys give, so Control+Shift+1 on a layout where
// Shift+1 gives "!" never reaches the item bound to Control+Shift+1. Such a key is matched here by
// the symbol of the key itself, as the menu writes it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer p) {
    // p is the window's Bindings, handed over in attach and deleted when this handler is
    // disconnected.
    const auto& bindings = *static_cast<Bindings*>(p);
    int mods = static_cast<int>(event->state) & MODIFIERS;
    // Without Control, Alt or Super the key counts as typing, not a shortcut, and goes on to the
    // page.
    if (!(mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK))) return FALSE;
    guint plain = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    // Asks which symbol the same physical key gives with no modifiers, in the event's layout
    // group.
    if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), event->group, &plain,
                                             nullptr, nullptr, nullptr))
        return FALSE;
    plain = gdk_keyval_to_lower(plain);
    // When the plain symbol matches what was pressed, GTK's accelerator group already handles the
    // key, and activating here too would fire the item twice.
    if (plain == gdk_keyval_to_lower(event->keyval)) return FALSE;  // GTK's own matching sees it
    for (const auto& binding : bindings.all) {
        // Modifiers must match exactly, so a binding for Control+Shift+1 does not fire on
        // Control+1. A disabled item is skipped, as GTK itself would skip it.
        if (binding.key == plain && binding.mods == mods && gtk_widget_is_sensitive(binding.item)) {
            gtk_menu_item_activate(GTK_MENU_ITEM(binding.item));
            // TRUE stops the key event here, so the page does not also receive it.
            return TRUE;
        }
    }
    return FALSE;
}

// The Menus service for GTK. It keeps the last menu that was set and builds a separate bar from it
// for each main window, both those already open when the menu is set and those attached later
// through add_menu_bar.
class GtkMenus final : public Menus {
public:
    explicit GtkMenus(Host& host) : host_(host) {}

    Status set_application_menu(MenuBar bar) override;
    void on_menu_event(MenuHandler handler) override;

    // Gives a main window its own bar and accelerators (a widget has one parent, so each window
    // gets a copy of the menu).
    Status attach(View& view);

private:
    Status fill(View& view, GtkAccelGroup* accel, Bindings& bindings, GtkMenuShell* shell,
                const std::vector<MenuEntry>& items);
    GtkWidget* standard_item(View& view, GtkAccelGroup* accel, Bindings& bindings, StandardItem item);
    void clicked(const std::string& id) {
        // A copy: the handler may replace itself.
        if (MenuHandler handler = handler_) handler(id);
    }

    Host& host_;
    // Empty until set_application_menu succeeds; attach does nothing while it is empty.
    std::optional<MenuBar> bar_;
    MenuHandler handler_;
};

// Data for a text item's activate handler. It is allocated per item and deleted by the signal's
// destroy notifier when the item is destroyed.
struct ItemClick {
    GtkMenus* menus;
    std::string id;
};

// Data for a standard item's activate handler: the window it acts on. It is freed with the item,
// like ItemClick.
struct StandardClick {
    Host* host;
    View* view;
    StandardItem item;
};

// Carries out a standard item on the window whose bar was clicked; the editing commands act on
// that window's web view.
void run_standard(const StandardClick& click) {
    View& view = *click.view;
    Host& host = *click.host;
    switch (click.item) {
        case StandardItem::about: {
            const auto& context = host.context();
            // The about dialog is transient for this window and shows the product name, version
            // and window icon from the host.
            gtk_show_about_dialog(view.window, "program-name", context.config.product_name.c_str(), "version",
                                  context.config.version.c_str(), "logo", host.window_icon(), "title",
                                  ("About " + context.config.product_name).c_str(), nullptr);
            break;
        }
        case StandardItem::hide: gtk_widget_hide(GTK_WIDGET(view.window)); break;
        case StandardItem::hide_others:
            // The desktop has no notion of hiding other programs: the program's other windows go.
            for (View* other : host.all_views())
                if (other != &view) gtk_widget_hide(GTK_WIDGET(other->window));
            break;
        case StandardItem::show_all:
            // Shows every window of the program, including those hidden by Hide or Hide Others.
            for (View* other : host.all_views()) gtk_widget_show(GTK_WIDGET(other->window));
            break;
        // Exits with status 0, as a normal quit does.
        case StandardItem::quit: host.exit(0); break;
        case StandardItem::undo:
            webkit_web_view_execute_editing_command(view.web_view, WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardItem::redo:
            webkit_web_view_execute_editing_command(view.web_view, WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardItem::cut:
            webkit_web_view_execute_editing_command(view.web_view, WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardItem::copy:
            webkit_web_view_execute_editing_command(view.web_view, WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardItem::paste:
            webkit_web_view_execute_editing_command(view.web_view, WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardItem::select_all:
            webkit_web_view_execute_editing_command(view.web_view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case StandardItem::minimize: gtk_window_iconify(view.window); break;
        case StandardItem::maximize:
            // Like the title bar's button: a second choice gives the window its size back.
            if (gtk_window_is_maximized(view.window)) {
                gtk_window_unmaximize(view.window);
            } else {
                gtk_window_maximize(view.window);
            }
            break;
    }
}

struct StandardLook {
    const char* label;
    guint key;
    int mods;
};

// The label and default accelerator of each standard item. Items without a shortcut get key 0, and
// a value outside the listed cases gets an empty label.
StandardLook look(StandardItem item) {
    constexpr int C = GDK_CONTROL_MASK, S = GDK_SHIFT_MASK;
    switch (item) {
        case StandardItem::about: return {"About", 0, 0};
        case StandardItem::hide: return {"Hide", 0, 0};
        case StandardItem::hide_others: return {"Hide Others", 0, 0};
        case StandardItem::show_all: return {"Show All", 0, 0};
        case StandardItem::quit: return {"Quit", GDK_KEY_q, C};
        case StandardItem::undo: return {"Undo", GDK_KEY_z, C};
        // Redo shares Z with Undo and adds Shift.
        case StandardItem::redo: return {"Redo", GDK_KEY_z, C | S};
        case StandardItem::cut: return {"Cut", GDK_KEY_x, C};
        case StandardItem::copy: return {"Copy", GDK_KEY_c, C};
        case StandardItem::paste: return {"Paste", GDK_KEY_v, C};
        case StandardItem::select_all: return {"Select All", GDK_KEY_a, C};
        case StandardItem::minimize: return {"Minimize", 0, 0};
        case StandardItem::maximize: return {"Maximize", 0, 0};
    }
    return {"", 0, 0};
}

// Builds one standard item. When it has a key, the accelerator goes both into GTK's group, which
// shows it in the menu, and into bindings, so on_key_press can match it on other layouts.
GtkWidget* GtkMenus::standard_item(View& view, GtkAccelGroup* accel, Bindings& bindings, StandardItem item) {
    StandardLook how = look(item);
    GtkWidget* widget = gtk_menu_item_new_with_label(how.label);
    if (how.key) {
        gtk_widget_add_accelerator(widget, "activate", accel, how.key, static_cast<GdkModifierType>(how.mods),
                                   GTK_ACCEL_VISIBLE);
        bindings.all.push_back({how.key, how.mods, widget});
    }
    g_signal_connect_data(
        widget, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer p) { run_standard(*static_cast<StandardClick*>(p)); }),
        new StandardClick{&host_, &view, item}, +[](gpointer p, GClosure*) { delete static_cast<StandardClick*>(p); },
        GConnectFlags(0));
    return widget;
}

// Appends one widget per entry to shell, recursing into submenus with the same accelerator group
// and bindings. On failure the widget being built is destroyed and the error returned; widgets
// already appended stay, and attach then destroys the whole bar.
Status GtkMenus::fill(View& view, GtkAccelGroup* accel, Bindings& bindings, GtkMenuShell* shell,
                      const std::vector<MenuEntry>& items) {
    for (const MenuEntry& entry : items) {
        GtkWidget* widget = nullptr;
        if (const auto* text = std::get_if<TextItem>(&entry.value)) {
            widget = gtk_menu_item_new_with_label(text->label.c_str());
            gtk_widget_set_sensitive(widget, text->enabled);
            if (text->accelerator) {
                auto key = to_gtk(*text->accelerator);
                if (!key) {
                    gtk_widget_destroy(widget);
                    return std::unexpected(key.error());
                }
                gtk_widget_add_accelerator(widget, "activate", accel, key->key, key->mods, GTK_ACCEL_VISIBLE);
                // The stored mask is the same one given to GTK, so on_key_press compares it
                // against the event's modifiers like for like.
                bindings.all.push_back({key->key, static_cast<int>(key->mods), widget});
            }
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                    auto* click = static_cast<ItemClick*>(p);
                    click->menus->clicked(click->id);
                }),
                new ItemClick{this, text->id}, +[](gpointer p, GClosure*) { delete static_cast<ItemClick*>(p); },
                GConnectFlags(0));
        } else if (const auto* item = std::get_if<StandardItem>(&entry.value)) {
            widget = standard_item(view, accel, bindings, *item);
        } else if (std::holds_alternative<Separator>(entry.value)) {
            widget = gtk_separator_menu_item_new();
        } else {
            const auto& sub = std::get<Submenu>(entry.value);
            widget = gtk_menu_item_new_with_label(sub.title.c_str());
            GtkWidget* menu = gtk_menu_new();
            // Each submenu is given the window's accelerator group, the same group its items'
            // accelerators are added to.
            gtk_menu_set_accel_group(GTK_MENU(menu), accel);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
            if (auto filled = fill(view, accel, bindings, GTK_MENU_SHELL(menu), sub.items); !filled) {
                gtk_widget_destroy(widget);
                return filled;
            }
        }
        gtk_menu_shell_append(shell, widget);
    }
    return {};
}

// Builds a fresh bar for one main window. A window whose label is not a main window's label gets
// none and no error, and so does any window before a menu is set.
Status GtkMenus::attach(View& view) {
    if (!bar_ || !is_main_window_label(view.label)) return {};
    g_autoptr(GtkAccelGroup) accel = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    std::vector<MenuEntry> top;
    top.reserve(bar_->size());
    // The bar's top entries are themselves submenus, so wrapping each one as a MenuEntry lets fill
    // build them through its submenu branch.
    for (const Submenu& sub : *bar_) top.push_back(MenuEntry{sub});
    auto bindings = std::make_unique<Bindings>();
    if (auto filled = fill(view, accel, *bindings, GTK_MENU_SHELL(bar), top); !filled) {
        gtk_widget_destroy(bar);
        return filled;
    }
    // The handler owns the Bindings from here on, and its destroy notifier deletes them when the
    // connection goes away with the window.
    g_signal_connect_data(
        view.window, "key-press-event", G_CALLBACK(on_key_press), bindings.release(),
        +[](gpointer p, GClosure*) { delete static_cast<Bindings*>(p); }, GConnectFlags(0));
    // The window takes its own reference to the group, and g_autoptr drops the local one at
    // return.
    gtk_window_add_accel_group(view.window, accel);
    // Packed first into the window's box, so it sits above the web view.
    gtk_box_pack_start(view.box, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    return {};
}

// Every accelerator is checked before the menu is taken, so that a bad one fails start-up
// instead of leaving later windows without a bar.
Status check_accelerators(const std::vector<MenuEntry>& items) {
    for (const MenuEntry& entry : items) {
        if (const auto* text = std::get_if<TextItem>(&entry.value); text && text->accelerator) {
            if (auto key = to_gtk(*text->accelerator); !key) return std::unexpected(key.error());
        } else if (const auto* sub = std::get_if<Submenu>(&entry.value)) {
            if (auto checked = check_accelerators(sub->items); !checked) return checked;
        }
    }
    return {};
}

// Accepted only on the GUI thread. A bad accelerator anywhere in the tree returns before bar_
// changes, so the previous menu stays in place. After that the bar is stored and attached to each
// open window, stopping at the first failure.
Status GtkMenus::set_application_menu(MenuBar bar) {
    if (!host_.on_gui_thread()) return std::unexpected(std::string("the application menu is set on the GUI thread"));
    for (const Submenu& sub : bar)
        if (auto checked = check_accelerators(sub.items); !checked) return checked;
    bar_ = std::move(bar);
    for (View* view : host_.all_views())
        if (auto attached = attach(*view); !attached) return attached;
    return {};
}

void GtkMenus::on_menu_event(MenuHandler handler) { handler_ = std::move(handler); }

}  // namespace

std::unique_ptr<Menus> make_menus(Host& host) { return std::make_unique<GtkMenus>(host); }

// Does nothing when the host's menus service is absent or of another type. A failed attach is only
// logged, so the window stays without a bar.
void add_menu_bar(Host& host, View& view) {
    auto* menus = dynamic_cast<GtkMenus*>(host.services().menus);
    if (!menus) return;
    if (auto attached = menus->attach(view); !attached)
        platform::log_failure(fmt::format("window `{}` has no menu bar: {}", view.label, attached.error()));
}

}  // namespace norvel::host::gtk
