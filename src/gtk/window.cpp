// A window and its one web view, made from a WindowSpec, and what the window reports.

#include <fmt/format.h>

#include "gtk/bridge.hpp"
#include "gtk/host.hpp"
#include "gtk/window.hpp"
#include "platform/json_text.hpp"

namespace norvel::host::gtk {

namespace {

void apply_window_settings(Host& host, GtkWindow* window, const context::WindowSpec& spec) {
    gtk_window_set_title(window, spec.title.c_str());
    // With no inner_size in the spec the window opens at 800 by 600; a given size only sets the
    // default, so the user may still resize unless resizable is off.
    context::Size size = spec.inner_size.value_or(context::Size{800, 600});
    gtk_window_set_default_size(window, size.width, size.height);
    GdkGeometry geometry{};
    int hints = 0;
    if (spec.min_inner_size) {
        geometry.min_width = spec.min_inner_size->width;
        geometry.min_height = spec.min_inner_size->height;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_inner_size) {
        geometry.max_width = spec.max_inner_size->width;
        geometry.max_height = spec.max_inner_size->height;
        hints |= GDK_HINT_MAX_SIZE;
    }
    // Geometry hints are set only when the spec gives a minimum or a maximum, so a spec with
    // neither leaves GTK's own limits in place; with only a minimum, the hints carry just
    // GDK_HINT_MIN_SIZE and the zeroed maximum fields are ignored.
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    // A window cannot be kept both above and below, so always_on_top wins when the spec asks for
    // both.
    gtk_window_set_keep_below(window, spec.always_on_bottom && !spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_pager);
    gtk_window_set_accept_focus(window, spec.focusable);
    // Focus on map is asked for only when the window accepts focus at all; otherwise a focus
    // request would have nothing to land on.
    gtk_window_set_focus_on_map(window, spec.focus && spec.focusable);
    if (spec.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (spec.visible_on_all_workspaces) gtk_window_stick(window);
    if (spec.maximized) gtk_window_maximize(window);
    if (spec.fullscreen) gtk_window_fullscreen(window);
    if (GdkPixbuf* icon = host.window_icon()) gtk_window_set_icon(window, icon);
}

// ---- zoom ----

// With keyboard zoom off the page keeps its scale whatever asks for another.
void keep_zoom(WebKitWebView* web_view, GParamSpec*, gpointer) {
    // The check matters because setting the level itself emits notify::zoom-level: the reset runs
    // once, and the second call sees 1.0 and stops.
    if (webkit_web_view_get_zoom_level(web_view) != 1.0) webkit_web_view_set_zoom_level(web_view, 1.0);
}

// ---- file drops, reported to the window as events ----

void append_drag_payload(std::string& out, const View& view, int x, int y) {
    // The payload has the form {"paths":["/a","/b"],"position":{"x":10,"y":20}}, with each path
    // escaped as a JSON string and the paths gathered earlier by on_drag_data.
    out += "{\"paths\":[";
    for (std::size_t i = 0; i < view.drag_paths.size(); ++i) {
        if (i) out += ',';
        platform::append_json_string(out, view.drag_paths[i]);
    }
    // In the fmt string a doubled brace is a literal one, so the closing "}}}}" ends both the
    // position object and the outer object.
    out += fmt::format("],\"position\":{{\"x\":{},\"y\":{}}}}}", x, y);
}

void report_drag(View& view, std::string_view event, int x, int y) {
    std::string payload;
    append_drag_payload(payload, view, x, y);
    view.host->send_event(view.label, event, payload);
}

// Replaces the view's paths with those of the dropped URIs that map to local file names; other
// URIs are skipped, and data without URIs leaves the earlier list in place.
void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer p) {
    auto* view = static_cast<View*>(p);
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    view->drag_paths.clear();
    for (gchar** u = uris; *u; ++u) {
        g_autofree gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) view->drag_paths.emplace_back(path);
    }
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer p) {
    auto* view = static_cast<View*>(p);
    // A pending leave is dropped here, so a leave followed by motion in the same turn of the loop
    // reports nothing; the first motion of a drag reports enter and the rest report over.
    if (view->drag_leave_source) {
        g_source_remove(view->drag_leave_source);
        view->drag_leave_source = 0;
    }
    report_drag(*view, view->dragging ? "norvel://drag-over" : "norvel://drag-enter", x, y);
    view->dragging = true;
    return FALSE;  // WebKit goes on to handle the drag for the page
}

// GTK emits "drag-leave" just before "drag-drop" too, so a leave is reported only when no drop
// follows it in the same turn of the loop.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer p) {
    auto* view = static_cast<View*>(p);
    // At most one idle leave is pending at a time, and its id is what motion and drop use to
    // cancel it.
    if (view->drag_leave_source) return;
    view->drag_leave_source = g_idle_add(
        [](gpointer p) -> gboolean {
            auto* view = static_cast<View*>(p);
            // The id is cleared first so that no handler later tries to remove a source that has
            // already run.
            view->drag_leave_source = 0;
            view->dragging = false;
            view->drag_paths.clear();
            view->host->send_event(view->label, "norvel://drag-leave", "null");
            return G_SOURCE_REMOVE;
        },
        view);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer p) {
    auto* view = static_cast<View*>(p);
    // The pending leave that GTK emitted just before this drop is cancelled, so the page hears
    // only the drop, carrying the paths and the drop position.
    if (view->drag_leave_source) {
        g_source_remove(view->drag_leave_source);
        view->drag_leave_source = 0;
    }
    report_drag(*view, "norvel://drag-drop", x, y);
    view->dragging = false;
    view->drag_paths.clear();
    return FALSE;
}

// ---- lifetime ----

// window.close() in the page, or the automation session closing its browsing context.
void on_view_close(WebKitWebView*, gpointer p) { gtk_widget_destroy(GTK_WIDGET(static_cast<View*>(p)->window)); }

// The close button or window.close: a page that listens to the request decides (and destroys
// its window to let it go); any other closes at once.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* view = static_cast<View*>(p);
    // Returning TRUE stops GTK's default handler from destroying the window, leaving the page's
    // handler to decide; FALSE lets the window close at once.
    if (!view->subscriptions.contains(CLOSE_REQUESTED_EVENT)) return FALSE;
    queue_event(*view, CLOSE_REQUESTED_EVENT, "null");
    return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer p) {
    auto* view = static_cast<View*>(p);
    view->host->forget(view);
}

}  // namespace

Status make_window(Host& host, const context::WindowSpec& spec) {
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(host.gtk_app()));
    apply_window_settings(host, window, spec);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(content, host.bridge_user_script());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, std::string(BRIDGE_CHANNEL).c_str(), nullptr)) {
        // No View exists yet at this point, so destroying the window is all there is to undo.
        gtk_widget_destroy(GTK_WIDGET(window));
        return std::unexpected(fmt::format("the web view of `{}` has no message channel", spec.label));
    }
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, spec.scripts);
    // Each view gets its own content manager, so that a message tells which view sent it.
    auto* web_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.web_context(), "user-content-manager", content,
                     "settings", settings, "is-controlled-by-automation", static_cast<gboolean>(host.automation()),
                     "is-ephemeral", static_cast<gboolean>(spec.private_browsing), nullptr));
    // The web view is packed at the end of a vertical box, leaving the start of the box free for
    // other widgets above it.
    GtkBox* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(box, GTK_WIDGET(web_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(box));

    // The host owns the View from adopt on; the raw pointer given as data to every signal below
    // stays valid for as long as the host keeps it.
    auto owned = std::make_unique<View>(host.upload_budget());
    View* view = owned.get();
    view->host = &host;
    view->label = spec.label;
    view->window = window;
    view->box = box;
    view->web_view = web_view;
    view->content = content;
    view->page = host.next_page();
    host.adopt(std::move(owned));

    attach_bridge(*view);
    add_menu_bar(host, *view);
    g_signal_connect(web_view, "close", G_CALLBACK(on_view_close), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), view);
    // The zoom guard is connected only when keyboard zoom is off; otherwise the page's zoom
    // changes freely.
    if (!spec.keyboard_zoom) g_signal_connect(web_view, "notify::zoom-level", G_CALLBACK(keep_zoom), view);
    if (spec.file_drop) {
        g_signal_connect(web_view, "drag-data-received", G_CALLBACK(on_drag_data), view);
        g_signal_connect(web_view, "drag-motion", G_CALLBACK(on_drag_motion), view);
        g_signal_connect(web_view, "drag-leave", G_CALLBACK(on_drag_leave), view);
        g_signal_connect(web_view, "drag-drop", G_CALLBACK(on_drag_drop), view);
    }

    // The page address is the page origin, a slash and the spec's page, so page "index.html" loads
    // "<origin>/index.html".
    std::string uri = std::string(context::PAGE_ORIGIN) + "/" + spec.page;
    webkit_web_view_load_uri(web_view, uri.c_str());
    // The page is loaded after every handler is connected; a hidden window is built and loaded but
    // not shown, and it is presented only when it is both meant to take focus and able to.
    if (spec.visible) {
        gtk_widget_show_all(GTK_WIDGET(window));
        if (spec.focus && spec.focusable) gtk_window_present(window);
    }
    return {};
}

}  // namespace norvel::host::gtk
