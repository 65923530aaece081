// The application object: start-up, the App operations and carrying work to the GUI thread.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/fatal.hpp"

#include <fmt/format.h>

#include "gtk/bridge.hpp"
#include "gtk/host.hpp"
#include "gtk/services.hpp"
#include "gtk/window.hpp"
#include "host/api/sidecars.hpp"
#include "host/api/updater.hpp"
#include "host/bridge_guard.hpp"
#include "host/folders.hpp"
#include "host/path_operations.hpp"
#include "platform/executable.hpp"

namespace norvel::host {

namespace gtk {

namespace {

using platform::fatal;

// main() hands no arguments on, so the flags are read where the kernel keeps them.
bool has_process_flag(std::string_view flag) {
    // /proc/self/cmdline holds the arguments separated by NUL bytes. The first one, the program,
    // is skipped, and only an exact match counts. For example, "prog\0--automation\0" gives true,
    // while "--automation=1" does not match. An unreadable file gives an empty string and so
    // false.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool first = true;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        if (!first && std::string_view(all).substr(at, end - at) == flag) return true;
        first = false;
        at = end + 1;
    }
    return false;
}

}  // namespace

// The constructing thread is recorded as the GUI thread that on_gui and post compare against.
Host::Host(Assembly assembly, context::AppContext context, GtkApplication* app, std::string key, bool automation)
    : assembly_(std::move(assembly)),
      context_(std::move(context)),
      app_(app),
      key_(std::move(key)),
      automation_(automation),
      gui_thread_(std::this_thread::get_id()) {
    // The swapped connection passes the host as the first argument; the destructor disconnects it
    // by its data pointer.
    g_signal_connect_swapped(app_.get(), "activate", G_CALLBACK(+[](Host* self) { self->activate(); }), this);
    routes_.commands = assembly_.command_handler;
    routes_.knows_command = assembly_.knows_command;
    routes_.services = &services_;
}

// Outstanding waits are answered first, so threads blocked in on_gui get an error instead of
// waiting on work that will not run.
Host::~Host() {
    end_waits();
    g_signal_handlers_disconnect_by_data(app_.get(), this);
    for (auto& [label, view] : views_) reset_page(*view);
}

int Host::run() {
    // No arguments: GApplication would refuse flags such as --automation that it does not know.
    int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    end_waits();
    // The process ends without waiting for its threads: a download still running would leave
    // its half-stored package beside the program.
    if (services_.updater) services_.updater->cancel();
    // A status given to exit() takes precedence over the one g_application_run returned.
    return exit_status_.value_or(status);
}

void Host::activate() {
    // Makes a repeated "activate" a no-op.
    if (activated_) return;
    activated_ = true;
    // The web context comes first because build_window refuses to work without it.
    create_web_context();
    build_services();
    for (const auto& spec : context_.config.windows) {
        if (!spec.create_at_start) continue;
        // Only windows marked create_at_start are built here; any failure ends the program.
        if (auto built = build_window(spec); !built) fatal("Failed to setup app: " + built.error());
    }
    if (assembly_.setup) {
        if (auto done = assembly_.setup(*this); !done)
            fatal("Failed to setup app: error encountered during setup hook: " + done.error());
    }
    ready_ = true;
    // The list is moved out before delivery. With ready_ now true, deliver routes at once and
    // never appends to it, and the queued calls run in arrival order.
    auto early = std::move(early_calls_);
    for (auto& [call, local] : early) deliver(std::move(call), local);
}

// Built once GTK has opened its display, which the key grabs and the menus need.
void Host::build_services() {
    auto switched_on = [this](Service service) {
        return std::ranges::find(assembly_.services, service) != assembly_.services.end();
    };
// Expanded once per entry of NORVEL_HOST_SERVICES. owned_ holds each service built, and services_
// holds the plain pointers that routes_ reaches through routes_.services.
#define NORVEL_BUILD_SERVICE(page, slot, type, factory) \
    if (switched_on(Service::slot)) {                   \
        owned_.slot = factory(*this);                   \
        services_.slot = owned_.slot.get();             \
    }
    NORVEL_HOST_SERVICES(NORVEL_BUILD_SERVICE)
#undef NORVEL_BUILD_SERVICE
}

void Host::create_web_context() {
    const std::string& id = context_.config.identifier;
    // A folder that cannot be had is passed to WebKit as null.
    auto data = app_folder(platform::XdgBase::data, id);
    auto cache = app_folder(platform::XdgBase::cache, id);
    // Website data (local storage, IndexedDB) persists under folders named after the program.
    g_autoptr(WebKitWebsiteDataManager) data_manager = webkit_website_data_manager_new(
        "base-data-directory", data ? data->c_str() : nullptr, "base-cache-directory", cache ? cache->c_str() : nullptr,
        nullptr);
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager));

    // The host is the scheme handler's user data, which serve_scheme_request receives. The scheme
    // is marked secure and CORS-enabled.
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(context::APP_SCHEME).c_str(),
                                           serve_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(context::APP_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(context::APP_SCHEME).c_str());

    std::string script = bridge_script(key_);
    std::string allowed = std::string(context::PAGE_ORIGIN) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    user_script_.reset(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));

    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void Host::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* host = static_cast<Host*>(self);
    const auto& version = host->context_.package.version;
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->context_.config.product_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), host);
}

// The session's first browsing context is the window "main"; later ones are new main windows.
WebKitWebView* Host::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* host = static_cast<Host*>(self);
    // The first browsing context the session asks for takes the existing "main" window when there
    // is one. After that, each request builds a new window. With "main" present the labels run
    // "main-automation-1", "main-automation-2" and so on; without it, the new window is labelled
    // "main". A failed build gives nullptr to WebKit.
    if (!host->handed_main_to_automation_) {
        if (View* main = host->view("main")) {
            host->handed_main_to_automation_ = true;
            return main->web_view;
        }
    }
    context::WindowSpec spec = context::main_window_spec();
    spec.create_at_start = false;
    spec.label = host->view("main") ? fmt::format("main-automation-{}", ++host->automation_windows_) : "main";
    if (!host->build_window(spec)) return nullptr;
    host->handed_main_to_automation_ = true;
    return host->view(spec.label)->web_view;
}

Runtime& Host::runtime() {
    // std::call_once makes the runtime exactly once, even when several threads ask for it at the
    // same time.
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
    return *runtime_;
}

JSCContext* Host::number_context() {
    // Made on first use and kept for later calls.
    if (!js_context_) js_context_.reset(jsc_context_new());
    return js_context_.get();
}

GdkPixbuf* Host::window_icon() {
    // Made once, and only when the context has a default icon. The row stride is width * 4 bytes
    // for 8-bit RGBA, for example 128 for a 32-pixel-wide image. The null destroy function leaves
    // the pixels unfreed.
    if (!icon_ && context_.default_window_icon) {
        const auto& image = *context_.default_window_icon;
        // The pixels stay in the program's constant data; the pixbuf only points at them.
        icon_.reset(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                             image.width * 4, nullptr, nullptr));
    }
    return icon_.get();
}

// ---- windows ----

Status Host::build_window(const context::WindowSpec& spec) {
    // The label is taken before the build, so that a second build of it fails even while the
    // first is still being made on the GUI thread.
    if (auto reserved = labels_.reserve(spec.label); !reserved) return reserved;
    // A failed build releases the reserved label so it can be tried again; a successful one
    // commits it.
    Status built = on_gui([&]() -> Status {
        if (!web_context_) return std::unexpected(std::string("the application is not running yet"));
        return make_window(*this, spec);
    });
    if (built) {
        labels_.commit(spec.label);
    } else {
        labels_.release(spec.label);
    }
    return built;
}

// Answers from the label registry rather than from views_.
bool Host::has_window(std::string_view label) { return labels_.exists(label); }

Status Host::show_window(std::string_view label) {
    return on_gui([&]() -> Status {
        View* v = view(label);
        if (!v) return std::unexpected(no_window_text(label));
        gtk_widget_show(GTK_WIDGET(v->window));
        return {};
    });
}

Status Host::unminimize_window(std::string_view label) {
    return on_gui([&]() -> Status {
        View* v = view(label);
        if (!v) return std::unexpected(no_window_text(label));
        gtk_window_deiconify(v->window);
        return {};
    });
}

Status Host::focus_window(std::string_view label) {
    return on_gui([&]() -> Status {
        View* v = view(label);
        if (!v) return std::unexpected(no_window_text(label));
        gtk_window_present(v->window);
        gtk_widget_grab_focus(GTK_WIDGET(v->web_view));
        return {};
    });
}

// No callback is given, so the script's result and errors are not reported; success means only
// that a view was found.
Status Host::evaluate_script(std::string_view label, std::string_view script) {
    return on_gui([&]() -> Status {
        View* v = view(label);
        if (!v) return std::unexpected(no_window_text(label));
        webkit_web_view_evaluate_javascript(v->web_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    });
}

void Host::exit(int status) {
    // The status is stored before quitting so that run() returns it.
    on_gui_async([this, status] {
        exit_status_ = status;
        g_application_quit(G_APPLICATION(app_.get()));
    });
}

View* Host::view(std::string_view label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
}

View* Host::view(WebKitWebView* web_view) {
    if (!web_view) return nullptr;
    // Linear search comparing the web view pointer.
    for (auto& [label, v] : views_)
        if (v->web_view == web_view) return v.get();
    return nullptr;
}

std::vector<View*> Host::all_views() {
    std::vector<View*> out;
    for (auto& [label, v] : views_) out.push_back(v.get());
    return out;
}

std::vector<std::string> Host::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, v] : views_) out.push_back(label);
    return out;
}

void Host::adopt(std::unique_ptr<View> view) {
    std::string label = view->label;
    // A view already held under the same label is replaced and destroyed.
    views_.insert_or_assign(std::move(label), std::move(view));
}

void Host::forget(View* view) {
    // The page state is reset while the view still exists. The handlers connected with the view as
    // data are removed so none runs after erase destroys it. The label is released last, so it can
    // be built again.
    reset_page(*view);
    if (view->drag_leave_source) g_source_remove(view->drag_leave_source);
    g_signal_handlers_disconnect_by_data(view->content, view);
    g_signal_handlers_disconnect_by_data(view->web_view, view);
    g_signal_handlers_disconnect_by_data(view->window, view);
    std::string label = view->label;
    views_.erase(label);
    labels_.release(label);
}

// ---- events ----

void Host::emit(std::string_view event, std::string payload_json) {
    // The strings are copied into the work because it may run later on the GUI thread.
    on_gui_async([this, event = std::string(event), payload = std::move(payload_json)] {
        send_event(std::nullopt, event, payload);
    });
}

void Host::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    on_gui_async([this, label = std::string(label), event = std::string(event), payload = std::move(payload_json)] {
        send_event(label, event, payload);
    });
}

// Without a label every view gets the event; with one, only the view of that name does, and an
// unknown label reaches none.
void Host::send_event(std::optional<std::string_view> label, std::string_view event, std::string_view payload) {
    for (auto& [name, v] : views_) {
        if (label && name != *label) continue;
        queue_event(*v, event, payload);
    }
}

// ---- calls ----

void Host::deliver(Call call, bool local_origin) {
    // Calls that arrive before activate() has finished are kept and delivered at its end.
    if (!ready_) {
        // Page calls wait until the setup hook has put the shared state in place.
        early_calls_.emplace_back(std::move(call), local_origin);
        return;
    }
    route(context_.permissions, std::move(call), local_origin, routes_);
}

std::optional<std::string> Host::refusal(std::string_view name, std::string_view label, bool local_origin) const {
    return host::refusal(context_.permissions, name, label, local_origin, routes_);
}

// ---- folders ----

std::expected<std::filesystem::path, std::string> Host::config_dir() {
    return app_folder(platform::XdgBase::config, context_.config.identifier);
}

std::expected<std::filesystem::path, std::string> Host::cache_dir() {
    return app_folder(platform::XdgBase::cache, context_.config.identifier);
}

// Resources are looked for in the executable's own folder.
std::expected<std::filesystem::path, std::string> Host::resource_dir() { return platform::executable_folder(); }

// ---- the GUI thread ----

void Host::post(std::move_only_function<void()> work) {
    using Work = std::move_only_function<void()>;
    // The idle source runs the work once at default priority. Its destroy notify deletes the work
    // object. g_autoptr drops this reference after the attach, which leaves the context holding
    // the source.
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
    // Attached to the default context explicitly: g_main_context_invoke could run the work on the
    // calling thread whenever that thread manages to acquire the context.
    g_source_attach(source, nullptr);
}

void Host::on_gui_async(std::move_only_function<void()> work) {
    // On the GUI thread the work runs before this returns; from any other thread it runs later.
    if (on_gui_thread()) {
        work();
    } else {
        post(std::move(work));
    }
}

void Host::run_on_gui(std::function<void()> work) { on_gui_async(std::move(work)); }

// The calling thread blocks until the GUI thread has run the work. Registering the wait under the
// mutex lets end_waits answer it. Once the loop has ended, an error comes back without posting
// anything.
Status Host::on_gui(std::function<Status()> work) {
    if (on_gui_thread()) return work();
    auto wait = std::make_shared<Wait>();
    wait->work = std::move(work);
    auto result = wait->result.get_future();
    {
        std::lock_guard lock(waits_mutex_);
        if (loop_ended_) return std::unexpected(std::string("the application has ended"));
        waits_.insert(wait);
    }
    post([this, wait] {
        Status status = wait->work();
        std::lock_guard lock(waits_mutex_);
        // The promise is set only by whichever of this work or end_waits removes the wait first,
        // so it is never set twice.
        if (waits_.erase(wait)) wait->result.set_value(std::move(status));
    });
    return result.get();
}

void Host::end_waits() {
    std::lock_guard lock(waits_mutex_);
    loop_ended_ = true;
    // Every pending on_gui caller gets this error; later calls are refused through loop_ended_.
    for (const auto& wait : waits_) wait->result.set_value(std::unexpected(std::string("the application has ended")));
    waits_.clear();
}

}  // namespace gtk

std::expected<std::unique_ptr<Application>, std::string> build_application(Assembly assembly,
                                                                           context::AppContext context) {
    // Called before anything can make a JavaScriptCore VM, since the options are read when the
    // first one is made.
    gtk::configure_value_heap();
    auto key = random_token(32);
    if (!key) return std::unexpected("cannot make the bridge key: " + key.error());
    // No application id: the program does not register itself on the session bus.
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS);
    if (!app) return std::unexpected(std::string("cannot create the GTK application"));
    bool automation = gtk::has_process_flag("--automation");
    gtk::reap_inherited_children();
    return std::make_unique<gtk::Host>(std::move(assembly), std::move(context), app, std::move(*key), automation);
}

}  // namespace norvel::host
