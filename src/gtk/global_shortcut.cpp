// Global shortcuts on X11: passive key grabs on the root window through a connection of our own,
// whose events are read on the GUI thread by a GLib source watching the connection's socket.

#include "gtk/portal_global_shortcut.hpp"
#include "host/key_names.hpp"

#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <vector>

// Before Xlib, which defines Status, Bool and True as macros.
#include "gtk/host.hpp"
#include "gtk/services.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

namespace norvel::host::gtk {

namespace {

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & platform::modifier_shift) mask |= ShiftMask;
    if (modifiers & platform::modifier_control) mask |= ControlMask;
    if (modifiers & platform::modifier_alt) mask |= Mod1Mask;
    if (modifiers & platform::modifier_super) mask |= Mod4Mask;
    return mask;
}

// Errors of our own connection are collected while a request is being checked; every other
// connection's errors go to the handler that was in place (GDK's).
Display* checked_display = nullptr;
int checked_error = 0;
XErrorHandler previous_handler = nullptr;

int collect_error(Display* display, XErrorEvent* error) {
    if (display == checked_display) {
        if (checked_error == 0) checked_error = error->error_code;
        return 0;
    }
    return previous_handler ? previous_handler(display, error) : 0;
}

class X11GlobalShortcut final : public GlobalShortcut {
public:
    X11GlobalShortcut(Host& host, Display* display) : host_(host), display_(display) {
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        // Without this a held key sends a release before every repeated press.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        numlock_mask_ = find_numlock_mask();
        source_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, &X11GlobalShortcut::on_readable, this);
    }
    ~X11GlobalShortcut() override {
        if (source_) g_source_remove(source_);
        if (drain_source_) g_source_remove(drain_source_);
        if (display_) XCloseDisplay(display_);
    }

    std::expected<platform::Accelerator, std::string> parse(std::string_view text) override {
        return parse_key_combination(text);
    }

    std::expected<void, std::string> register_shortcut(const platform::Accelerator& accelerator,
                                                       Handler handler) override {
        return on_gui([&]() -> std::expected<void, std::string> {
            if (!display_) return std::unexpected(std::string("this desktop offers no global shortcuts"));
            auto key = key_of(accelerator);
            if (!key) return std::unexpected(key.error());
            for (Grab& grab : grabs_) {
                if (grab.code == key->code && grab.modifiers == key->modifiers) {
                    grab.handlers.push_back(std::move(handler));
                    return {};
                }
            }
            int error = grab_variants(key->code, key->modifiers, true);
            if (error != 0) {
                grab_variants(key->code, key->modifiers, false);
                return std::unexpected(error == BadAccess
                                           ? std::string("the key combination is taken by another program")
                                           : "the key could not be grabbed (X error " + std::to_string(error) + ")");
            }
            grabs_.push_back(Grab{key->code, key->modifiers, accelerator, {std::move(handler)}, false});
            schedule_drain();
            return {};
        });
    }

    std::expected<void, std::string> unregister_shortcut(const platform::Accelerator& accelerator) override {
        return on_gui([&]() -> std::expected<void, std::string> {
            if (!display_) return std::unexpected(std::string("this desktop offers no global shortcuts"));
            auto key = key_of(accelerator);
            if (!key) return std::unexpected(key.error());
            for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
                if (it->code != key->code || it->modifiers != key->modifiers) continue;
                it->handlers.pop_back();
                if (it->handlers.empty()) {
                    grabs_.erase(it);
                    grab_variants(key->code, key->modifiers, false);
                    schedule_drain();
                }
                return {};
            }
            return std::unexpected(std::string("the key combination is not registered"));
        });
    }

private:
    struct Key {
        KeyCode code;
        unsigned modifiers;
    };
    struct Grab {
        KeyCode code;
        unsigned modifiers;
        platform::Accelerator accelerator;
        std::vector<Handler> handlers;  // the newest is called
        bool down;
    };

    template <class F>
    std::expected<void, std::string> on_gui(F&& work) {
        if (host_.on_gui_thread()) return work();
        std::promise<std::expected<void, std::string>> done;
        auto result = done.get_future();
        host_.post([&] { done.set_value(work()); });
        return result.get();
    }

    std::expected<Key, std::string> key_of(const platform::Accelerator& accelerator) const {
        std::string name = keysym_name(accelerator.key);
        KeySym sym = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
        if (sym == NoSymbol) return std::unexpected("no such key: " + std::string(accelerator.key));
        KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) return std::unexpected("this keyboard has no key " + std::string(accelerator.key));
        return Key{code, x_modifiers(accelerator.modifiers)};
    }

    unsigned find_numlock_mask() const {
        KeyCode numlock = XKeysymToKeycode(display_, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(display_);
        unsigned mask = 0;
        if (map && numlock != 0) {
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
        }
        if (map) XFreeModifiermap(map);
        return mask;
    }

    // Grabs (or ungrabs) the combination with every state of CapsLock and NumLock, which X counts
    // as modifiers; gives the first X error, 0 when there was none.
    int grab_variants(KeyCode code, unsigned modifiers, bool grab) {
        const unsigned variants[] = {0, LockMask, numlock_mask_, LockMask | numlock_mask_};
        checked_display = display_;
        checked_error = 0;
        previous_handler = XSetErrorHandler(collect_error);
        for (unsigned variant : variants) {
            if (grab) XGrabKey(display_, code, modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
            else XUngrabKey(display_, code, modifiers | variant, root_);
        }
        XSync(display_, False);
        XSetErrorHandler(previous_handler);
        checked_display = nullptr;
        return checked_error;
    }

    // XSync may have read events into Xlib's queue, where the socket watch cannot see them.
    void schedule_drain() {
        if (drain_source_) return;
        drain_source_ = g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* me = static_cast<X11GlobalShortcut*>(self);
                me->drain_source_ = 0;
                me->drain();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    static gboolean on_readable(gint, GIOCondition, gpointer self) {
        static_cast<X11GlobalShortcut*>(self)->drain();
        return G_SOURCE_CONTINUE;
    }

    void drain() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey);
        }
    }

    void on_key(const XKeyEvent& key) {
        const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        for (Grab& grab : grabs_) {
            if (grab.code != key.keycode) continue;
            Handler handler;
            ShortcutState state;
            if (key.type == KeyPress) {
                // A press while the key is down is a repeat.
                if (grab.down || (key.state & relevant) != grab.modifiers) continue;
                grab.down = true;
                state = ShortcutState::pressed;
            } else {
                // By release time the modifiers are often up already: the key code alone decides.
                if (!grab.down) continue;
                grab.down = false;
                state = ShortcutState::released;
            }
            handler = grab.handlers.back();
            platform::Accelerator accelerator = grab.accelerator;
            handler(accelerator, state);
            return;  // the handler may have changed the grabs
        }
    }

    Host& host_;
    Display* display_ = nullptr;
    Window root_ = 0;
    unsigned numlock_mask_ = 0;
    guint source_ = 0;
    guint drain_source_ = 0;
    std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_global_shortcut(Host& host) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* display = nullptr;
    if (gdk_display && GDK_IS_X11_DISPLAY(gdk_display)) {
        // A connection of our own: its grabs, errors and events never mix with GDK's.
        display = XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(gdk_display)));
    } else if (std::getenv("WAYLAND_DISPLAY")) {
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus) {
            if (auto portal = connect_portal_global_shortcut(bus)) return portal;
        }
    }
    // Without a display to grab keys on, every registration is refused.
    return std::make_unique<X11GlobalShortcut>(host, display);
}

}  // namespace norvel::host::gtk
