#pragma once
// The GTK + WebKitGTK host: one GtkApplication, one WebKitWebContext shared by every web view,
// windows that hold exactly one web view each and share its label. Only the backend's files in
// src/gtk/ include this header (and with it GTK and WebKit).
//
// Threads: everything that touches GTK, WebKit or a View runs on the GUI thread. App operations
// called elsewhere are carried there (on_gui waits for the result, post does not).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gtk/owned.hpp"
#include "host/api/application.hpp"
#include "host/api/dialogs.hpp"
#include "host/api/global_shortcut.hpp"
#include "host/api/notifications.hpp"
#include "host/api/opener.hpp"
#include "host/api/process_control.hpp"
#include "host/api/tray.hpp"
#include "host/bridge_protocol.hpp"
#include "host/label_registry.hpp"
#include "host/router.hpp"
#include "host/upload_store.hpp"

namespace norvel::host::gtk {

class Host;

// A window, its web view and the bridge's state for the page the view shows.
struct View {
    // `upload_budget`: the program's one budget of unclaimed uploads, which this view's share
    // comes out of.
    explicit View(std::shared_ptr<UploadBudget> upload_budget) : uploads(std::move(upload_budget)) {}

    Host* host = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    GtkBox* box = nullptr;  // the window's child: a menu bar (main windows) above the web view
    WebKitWebView* web_view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Unique per loaded page; what was kept for an earlier page is dropped when it changes.
    std::uint64_t page = 0;
    std::set<std::string, std::less<>> subscriptions;
    EventBatch events;
    OwnedReply parked_poll;
    std::map<std::string, Bytes, std::less<>> raw_answers;  // one-time id -> bytes
    // One-time id -> an argument's key and bytes, uploaded for the call message that names the id.
    UploadStore uploads;
    guint unclaimed_upload_timer = 0;                   // drops the uploads no call named in time
    std::map<std::uint64_t, std::string> held_answers;  // ticket -> answer text
    // File drags over the window.
    bool dragging = false;
    std::vector<std::string> drag_paths;
    guint drag_leave_source = 0;
};

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

class Host final : public App, public Application {
public:
    Host(Assembly assembly, context::AppContext context, GtkApplication* app, std::string key, bool automation);
    ~Host() override;

    int run() override;

    Status build_window(const context::WindowSpec& spec) override;
    bool has_window(std::string_view label) override;
    Status show_window(std::string_view label) override;
    Status unminimize_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    std::expected<std::filesystem::path, std::string> config_dir() override;
    std::expected<std::filesystem::path, std::string> cache_dir() override;
    std::expected<std::filesystem::path, std::string> resource_dir() override;
    void run_on_gui(std::function<void()> work) override;
    const context::AppContext& context() const override { return context_; }
    StateStore& state() override { return state_; }
    Runtime& runtime() override;
    Status evaluate_script(std::string_view label, std::string_view script) override;
    void exit(int status) override;
    Services& services() override { return services_; }

    // GUI thread from here on, unless marked.
    GtkApplication* gtk_app() const { return app_.get(); }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    WebKitUserScript* bridge_user_script() const { return user_script_.get(); }
    // Immediate values only (numbers): they read the same in any JavaScript context.
    JSCContext* number_context();
    GdkPixbuf* window_icon();
    const std::string& key() const { return key_; }
    bool automation() const { return automation_; }

    View* view(std::string_view label);
    View* view(WebKitWebView* web_view);
    std::vector<View*> all_views();
    std::vector<std::string> window_labels() const;
    void adopt(std::unique_ptr<View> view);
    // The window is being destroyed: its label is free again and its bridge state goes.
    void forget(View* view);
    std::uint64_t next_page() { return ++page_counter_; }
    // What the uploads of every view hold, those still being read included; shared with the
    // reading threads, which may outlive their view.
    const std::shared_ptr<UploadBudget>& upload_budget() const { return upload_budget_; }
    std::uint64_t next_ticket() { return ++ticket_counter_; }

    // The script message being handled right now, if any. WebKit reads a reply's value in the
    // context it currently uses for messages, so only this message's reply may carry a string
    // (made in the message's own context); replies sent later carry a number.
    struct Handling {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    Handling* handling = nullptr;

    // Hands a page request to the router, once the setup hook has returned. `local_origin`: the
    // call came from a page the program served, with the per-launch key.
    void deliver(Call call, bool local_origin);
    // What the router would answer a call of `name` from `label` without running anything (a
    // refusal, a missing command or service), or nullopt when it would hand the call on.
    std::optional<std::string> refusal(std::string_view name, std::string_view label, bool local_origin) const;
    // Queues an event for every subscribed page among `label`'s windows (all windows: nullopt).
    void send_event(std::optional<std::string_view> label, std::string_view event, std::string_view payload);

    // Any thread: runs `work` on the GUI thread later (always queued, never inline).
    void post(std::move_only_function<void()> work);
    // Any thread: runs `work` on the GUI thread, inline when already there.
    void on_gui_async(std::move_only_function<void()> work);
    bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }

private:
    Status on_gui(std::function<Status()> work);
    void activate();
    // Builds the services the assembly switched on, in the table's order.
    void build_services();
    void create_web_context();
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
    void end_waits();

    Assembly assembly_;
    context::AppContext context_;
    Owned<GtkApplication> app_;
    std::string key_;
    bool automation_ = false;
    std::thread::id gui_thread_;

    Owned<WebKitWebContext> web_context_;
    std::unique_ptr<WebKitUserScript, UserScriptUnref> user_script_;
    Owned<JSCContext> js_context_;
    Owned<GdkPixbuf> icon_;

    LabelRegistry labels_;
    std::shared_ptr<UploadBudget> upload_budget_ = std::make_shared<UploadBudget>();
    std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
    std::uint64_t page_counter_ = 0;
    std::uint64_t ticket_counter_ = 0;
    bool activated_ = false;
    bool ready_ = false;  // the setup hook has returned
    std::vector<std::pair<Call, bool>> early_calls_;
    RouteTargets routes_;
    bool handed_main_to_automation_ = false;
    unsigned automation_windows_ = 0;

    StateStore state_;
    Services services_;
    // The services this host built, one owner per row of the service table; services_ points
    // into them.
    struct OwnedServices {
#define NORVEL_OWNED_SERVICE(page, slot, type, factory) std::unique_ptr<type> slot;
        NORVEL_HOST_SERVICES(NORVEL_OWNED_SERVICE)
#undef NORVEL_OWNED_SERVICE
    };
    OwnedServices owned_;
    std::once_flag runtime_once_;
    std::unique_ptr<Runtime> runtime_;
    std::optional<int> exit_status_;  // set when exit() ended the loop

    // Threads waiting in on_gui; failed when the event loop has ended.
    struct Wait {
        std::function<Status()> work;
        std::promise<Status> result;
    };
    std::mutex waits_mutex_;
    std::set<std::shared_ptr<Wait>> waits_;
    bool loop_ended_ = false;
};

}  // namespace norvel::host::gtk
