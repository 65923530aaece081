// The window service of the pages: every operation acts on the caller's own window.

#include <fmt/format.h>

#include "gtk/host.hpp"
#include "gtk/page_values.hpp"
#include "gtk/services.hpp"
#include "host/api/command.hpp"
#include "platform/json_text.hpp"

namespace norvel::host::gtk {

namespace {

using json = nlohmann::json;

// A null monitor gives JSON null; otherwise the geometry GDK reports is multiplied by the
// monitor's scale, so a 1280 by 720 area at scale 2 is reported as 2560 by 1440.
json monitor_record(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", point(area.x * scale, area.y * scale)},
            {"size", size(area.width * scale, area.height * scale)},
            {"scaleFactor", scale}};
}

GdkWindowState window_state(View& view) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(view.window));
    // Before the window is realized it has no GdkWindow, and the zero state makes every flag
    // tested against it read false.
    return w ? gdk_window_get_state(w) : static_cast<GdkWindowState>(0);
}

// The pointer's position on the screen, in physical pixels.
std::optional<std::pair<int, int>> pointer_position(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    // Each step of display, seat and pointer may be missing, and any gap gives no position.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return std::pair{x, y};
}

// Runs `work` on the window later: a window must not be destroyed inside its web view's message.
void later(Host& host, std::string label, std::move_only_function<void(View&)> work) {
    // The label is captured rather than the View, and the view is looked up again when the task
    // runs, so work on a window destroyed in the meantime is skipped.
    host.post([&host, label = std::move(label), work = std::move(work)]() mutable {
        if (View* view = host.view(label)) work(*view);
    });
}

class WindowOperations final : public ServiceOperations {
public:
    explicit WindowOperations(Host& host) : host_(host) {}

    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) override {
        View* view = host_.view(call.window_label);
        if (!view) return call.responder.answer(Answer::error(no_window_text(call.window_label)));
        call.responder.answer(run(operation, *view, call));
    }

private:
    // One scale factor is read per call; positions and sizes are multiplied by it, so a window of
    // 400 by 300 at scale 2 reports 800 by 600.
    Answer run(std::string_view op, View& view, Call& call) {
        GtkWindow* window = view.window;
        GtkWidget* widget = GTK_WIDGET(window);
        int scale = gtk_widget_get_scale_factor(widget);
        if (op == "close") {
            // As the close button does: the page may hear the request and decide.
            later(host_, view.label, [](View& v) { gtk_window_close(v.window); });
            return Answer::null();
        }
        if (op == "destroy") {
            // Destroying skips the close request, so the page cannot refuse.
            later(host_, view.label, [](View& v) { gtk_widget_destroy(GTK_WIDGET(v.window)); });
            return Answer::null();
        }
        if (op == "set_focus") {
            gtk_window_present(window);
            gtk_widget_grab_focus(GTK_WIDGET(view.web_view));
            return Answer::null();
        }
        if (op == "start_dragging") {
            auto at = pointer_position(widget);
            if (!at) return Answer::error("start_dragging: no pointer on this display");
            // The pointer position is divided back by the scale for GTK, so a pointer at 400,300
            // at scale 2 starts the move at 200,150, with button 1.
            gtk_window_begin_move_drag(window, 1, at->first / scale, at->second / scale, GDK_CURRENT_TIME);
            return Answer::null();
        }
        if (op == "internal_toggle_maximize") {
            // A window that is not resizable is left as it is and the call still answers null.
            if (gtk_window_get_resizable(window)) {
                if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
                else gtk_window_maximize(window);
            }
            return Answer::null();
        }
        if (op == "get_all_windows") {
            json labels = json::array();
            for (const std::string& label : host_.window_labels()) labels.push_back(label);
            return value_answer(labels);
        }
        if (op == "scale_factor") return value_answer(scale);
        if (op == "inner_position" || op == "outer_position") {
            GdkWindow* w = gtk_widget_get_window(widget);
            // An unrealized window reports both positions as 0,0.
            if (!w) return value_answer(point(0, 0));
            int x = 0, y = 0;
            if (op == "inner_position") {
                // The inner position is the origin of the window's own surface, while the outer
                // one comes from the frame extents, which include any decorations.
                gdk_window_get_origin(w, &x, &y);
            } else {
                GdkRectangle frame;
                gdk_window_get_frame_extents(w, &frame);
                x = frame.x;
                y = frame.y;
            }
            return value_answer(point(x * scale, y * scale));
        }
        if (op == "inner_size") {
            // The window's client area, which holds the menu bar of a main window too.
            int width = 0, height = 0;
            gtk_window_get_size(window, &width, &height);
            return value_answer(size(width * scale, height * scale));
        }
        if (op == "outer_size") {
            GdkWindow* w = gtk_widget_get_window(widget);
            // The frame starts zeroed so that an unrealized window reports a size of 0 by 0.
            GdkRectangle frame{0, 0, 0, 0};
            if (w) gdk_window_get_frame_extents(w, &frame);
            return value_answer(size(frame.width * scale, frame.height * scale));
        }
        if (op == "is_fullscreen") return value_answer((window_state(view) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
        if (op == "is_minimized") return value_answer((window_state(view) & GDK_WINDOW_STATE_ICONIFIED) != 0);
        if (op == "is_maximized") return value_answer(gtk_window_is_maximized(window) != FALSE);
        if (op == "is_focused") return value_answer(gtk_window_has_toplevel_focus(window) != FALSE);
        if (op == "is_decorated") return value_answer(gtk_window_get_decorated(window) != FALSE);
        if (op == "is_resizable" || op == "is_maximizable")
            return value_answer(gtk_window_get_resizable(window) != FALSE);
        // Minimizing is always reported as possible.
        if (op == "is_minimizable") return value_answer(true);
        if (op == "is_closable") return value_answer(gtk_window_get_deletable(window) != FALSE);
        if (op == "is_visible") return value_answer(gtk_widget_get_visible(widget) != FALSE);
        if (op == "is_enabled") return value_answer(gtk_widget_get_sensitive(widget) != FALSE);
        if (op == "is_always_on_top") return value_answer((window_state(view) & GDK_WINDOW_STATE_ABOVE) != 0);
        if (op == "title") {
            const char* title = gtk_window_get_title(window);
            return value_answer(title ? title : "");
        }
        GdkDisplay* display = gtk_widget_get_display(widget);
        if (op == "current_monitor") {
            GdkWindow* w = gtk_widget_get_window(widget);
            return value_answer(monitor_record(w ? gdk_display_get_monitor_at_window(display, w) : nullptr));
        }
        if (op == "primary_monitor") {
            GdkMonitor* m = gdk_display_get_primary_monitor(display);
            // When GDK names no primary monitor, the first monitor stands in for it.
            return value_answer(monitor_record(m ? m : gdk_display_get_monitor(display, 0)));
        }
        if (op == "available_monitors") {
            json list = json::array();
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
                list.push_back(monitor_record(gdk_display_get_monitor(display, i)));
            return value_answer(list);
        }
        if (op == "monitor_from_point") {
            Args args(call);
            auto x = args.optional_number("x");
            if (!x) return Answer::error(x.error());
            auto y = args.optional_number("y");
            if (!y) return Answer::error(y.error());
            // Both coordinates must be present, and the error names the first one missing: x when
            // x is absent, else y.
            if (!*x || !*y) return Answer::error(args.error(*x ? "y" : "x", "a number is required"));
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                GdkMonitor* m = gdk_display_get_monitor(display, i);
                GdkRectangle area;
                gdk_monitor_get_geometry(m, &area);
                int s = gdk_monitor_get_scale_factor(m);
                // Each monitor's rectangle is scaled to physical pixels and tested half-open, so a
                // monitor at 1920,0 with width 1920 at scale 1 holds x from 1920 to 3839; a point
                // on no monitor answers null.
                if (**x >= area.x * s && **x < (area.x + area.width) * s && **y >= area.y * s &&
                    **y < (area.y + area.height) * s)
                    return value_answer(monitor_record(m));
            }
            return Answer::null();
        }
        if (op == "cursor_position") {
            auto at = pointer_position(widget);
            if (!at) return Answer::error("cursor_position: no pointer on this display");
            // The position is returned without multiplying by the scale, unlike the window
            // geometry above, since pointer_position already reports physical pixels.
            return value_answer(point(at->first, at->second));
        }
        if (op == "theme") {
            GtkSettings* settings = gtk_widget_get_settings(widget);
            gboolean dark = FALSE;
            g_autofree gchar* name = nullptr;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
            // The theme is dark when the application prefers dark or the theme name ends in
            // "-dark" or ":dark", so "Adwaita-dark" gives dark and "Adwaita" gives light.
            bool is_dark = dark || (name && g_str_has_suffix(name, "-dark")) ||
                           (name && g_str_has_suffix(name, ":dark"));
            return value_answer(is_dark ? "dark" : "light");
        }
        // Any operation not matched above is answered as unsupported under the call's full name.
        return Answer::error(not_supported_text(call.name));
    }

    Host& host_;
};

}  // namespace

std::unique_ptr<ServiceOperations> make_window_operations(Host& host) {
    return std::make_unique<WindowOperations>(host);
}

}  // namespace norvel::host::gtk
