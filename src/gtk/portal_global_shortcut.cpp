/*
 * Registers desktop-wide key combinations through the GlobalShortcuts portal over D-Bus and
 * forwards its Activated and Deactivated signals to registered handlers. A first registration of a
 * combination creates a portal session and binds one shortcut in it. Both steps go through
 * request(), which blocks until the portal's Response arrives. bindings_ keeps each combination's
 * session, shortcut id and a stack of handlers. on_signal calls the newest handler of the matching
 * binding, and unregistering pops handlers and closes the session once none remain.
 */
#include "gtk/portal_global_shortcut.hpp"

#include <atomic>
#include <string>
#include <vector>

#include "gtk/owned.hpp"
#include "host/key_names.hpp"

namespace norvel::host {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
// The portal may show the user a dialog before it answers; the wait ends some time.
constexpr guint ANSWER_TIMEOUT_MS = 60'000;

std::string error_text(const GError* error) { return error ? error->message : "unknown error"; }

class PortalGlobalShortcut final : public GlobalShortcut {
public:
    // Signals from any sender on the portal path are delivered with a raw `this`, so the
    // destructor must unsubscribe both before the object goes.
    explicit PortalGlobalShortcut(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
        for (const char* member : {"Activated", "Deactivated"}) {
            subscriptions_.push_back(g_dbus_connection_signal_subscribe(
                bus_.get(), nullptr, SHORTCUTS, member, PORTAL_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                &PortalGlobalShortcut::on_signal, this, nullptr));
        }
    }
    ~PortalGlobalShortcut() override {
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    }

    std::expected<platform::Accelerator, std::string> parse(std::string_view text) override {
        return parse_key_combination(text);
    }

    std::expected<void, std::string> register_shortcut(const platform::Accelerator& accelerator,
                                                       Handler handler) override {
        // A combination already bound only gains another handler; no second portal session is
        // made.
        for (Binding& b : bindings_) {
            if (b.accelerator == accelerator) {
                b.handlers.push_back(std::move(handler));
                return {};
            }
        }
        std::string trigger = portal_trigger(accelerator);
        if (trigger.empty()) return std::unexpected("no such key: " + std::string(accelerator.key));

        // Each registration gets its own tokens. For example, the third gives handle tokens
        // "norvel_s3" and "norvel_b3", session token "norvel3" and shortcut id "quick-note-3". The
        // token passed to request() must equal the handle_token option, because request() derives
        // the Response path from it.
        const std::string n = std::to_string(++counter_);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(("norvel_s" + n).c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(("norvel" + n).c_str()));
        auto created = request("CreateSession", g_variant_new("(a{sv})", &options), "norvel_s" + n);
        if (!created) return std::unexpected(created.error());
        const char* session_handle = nullptr;
        std::string session;
        // The handle is read as a string first and, failing that type, as an object path.
        if (g_variant_lookup(created->get(), "session_handle", "&s", &session_handle) ||
            g_variant_lookup(created->get(), "session_handle", "&o", &session_handle))
            session = session_handle;
        if (session.empty()) return std::unexpected(std::string("the portal gave no session"));

        const std::string id = "quick-note-" + n;
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("Write a quick note"));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &shortcut);
        GVariantBuilder bind_options;
        g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(("norvel_b" + n).c_str()));
        // The empty string is the parent window identifier; no window is named.
        auto bound = request("BindShortcuts",
                             g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &bind_options),
                             "norvel_b" + n);
        // The session made above is closed on every later failure so that none stays open without
        // a binding.
        if (!bound) {
            close_session(session);
            return std::unexpected(bound.error());
        }
        // The user (or the desktop) may have bound the shortcut to nothing.
        bool granted = false;
        // The response lists the shortcuts actually bound; the registration counts only if our id
        // is among them.
        if (g_autoptr(GVariant) list = g_variant_lookup_value(bound->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
            GVariantIter it;
            g_variant_iter_init(&it, list);
            const char* got = nullptr;
            while (g_variant_iter_next(&it, "(&s@a{sv})", &got, nullptr)) {
                if (id == got) granted = true;
            }
        }
        if (!granted) {
            close_session(session);
            return std::unexpected(std::string("the desktop did not bind the shortcut"));
        }
        bindings_.push_back(Binding{accelerator, session, id, {std::move(handler)}});
        return {};
    }

    std::expected<void, std::string> unregister_shortcut(const platform::Accelerator& accelerator) override {
        for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
            if (!(it->accelerator == accelerator)) continue;
            // The newest handler is removed, so a combination registered twice keeps its first
            // handler until the second unregistration closes the session.
            it->handlers.pop_back();
            if (it->handlers.empty()) {
                // The session name is copied before erase, which destroys the binding that holds
                // it.
                std::string session = it->session;
                bindings_.erase(it);
                close_session(session);
            }
            return {};
        }
        return std::unexpected(std::string("the key combination is not registered"));
    }

private:
    struct Binding {
        platform::Accelerator accelerator;
        std::string session;
        std::string id;
        std::vector<Handler> handlers;  // the newest is called
    };

    // Calls a portal method that answers through a Request object, and waits for its Response
    // in a main context of its own, so that nothing else of the program runs meanwhile.
    std::expected<gtk::OwnedVariant, std::string> request(const char* method, GVariant* parameters,
                                                          const std::string& token) {
        // The Request path comes from the unique bus name with ':' dropped and dots turned to
        // underscores. For example, ":1.42" with token "norvel_s3" gives
        // "/org/freedesktop/portal/desktop/request/1_42/norvel_s3". It is subscribed to before the
        // call so that an early Response is not missed.
        std::string sender = g_dbus_connection_get_unique_name(bus_.get())
                                 ? g_dbus_connection_get_unique_name(bus_.get())
                                 : "";
        if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        const std::string path = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

        struct Wait {
            bool done = false;
            bool timed_out = false;
            guint32 code = 2;
            GVariant* results = nullptr;
        } wait;
        g_autoptr(GMainContext) context = g_main_context_new();
        // With this context as the thread default, the subscription below dispatches only into it,
        // so iterating it runs no other source of the program.
        g_main_context_push_thread_default(context);
        guint subscription = g_dbus_connection_signal_subscribe(
            bus_.get(), nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
                auto* w = static_cast<Wait*>(data);
                // Only the first Response is taken, so a later one cannot overwrite the results
                // already held.
                if (w->done) return;
                g_variant_get(params, "(u@a{sv})", &w->code, &w->results);
                w->done = true;
            },
            &wait, nullptr);
        g_autoptr(GSource) timeout = g_timeout_source_new(ANSWER_TIMEOUT_MS);
        g_source_set_callback(
            timeout,
            +[](gpointer data) -> gboolean {
                static_cast<Wait*>(data)->timed_out = true;
                return G_SOURCE_REMOVE;
            },
            &wait, nullptr);
        // Attached to the private context, the timeout bounds the wait below to ANSWER_TIMEOUT_MS.
        g_source_attach(timeout, context);

        g_autoptr(GError) error = nullptr;
        // The returned request handle is not compared with the computed path.
        g_autoptr(GVariant)
            reply = g_dbus_connection_call_sync(bus_.get(), PORTAL, PORTAL_PATH, SHORTCUTS, method, parameters,
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        std::string failure;
        if (!reply) {
            failure = error_text(error);
        } else {
            while (!wait.done && !wait.timed_out) g_main_context_iteration(context, TRUE);
            if (!wait.done) failure = "the portal did not answer";
        }
        // Both callbacks point at the stack-local `wait`, so they are removed before this function
        // returns.
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
        g_source_destroy(timeout);
        // Drops what the unsubscription left queued in the context.
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_pop_thread_default(context);

        // Wrapping the results first releases them on every return path, including refusals.
        gtk::OwnedVariant results(wait.results);
        if (!failure.empty()) return std::unexpected(failure);
        // A code of 1 is reported as declined by the user, and any other non-zero code as refused.
        if (wait.code != 0)
            return std::unexpected(wait.code == 1 ? std::string("the user declined")
                                                  : std::string("the portal refused"));
        if (!results) return std::unexpected(std::string("the portal answered nothing"));
        return results;
    }

    // Closing is best effort: a failed Close is dropped, and callers go on as if it had succeeded.
    void close_session(const std::string& session) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant)
            reply = g_dbus_connection_call_sync(bus_.get(), PORTAL, session.c_str(), "org.freedesktop.portal.Session",
                                                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                          GVariant* params, gpointer self) {
        auto* me = static_cast<PortalGlobalShortcut*>(self);
        // Signals of another shape are ignored rather than unpacked with a mismatched format.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        for (Binding& b : me->bindings_) {
            // A binding matches only on both its own session and its shortcut id.
            if (b.session != session || b.id != id) continue;
            // The handler and accelerator are copied before the call, so a handler that
            // unregisters and destroys this binding still runs to its end.
            Handler handler = b.handlers.back();
            platform::Accelerator accelerator = b.accelerator;
            handler(accelerator,
                    std::string_view(member) == "Activated" ? ShortcutState::pressed : ShortcutState::released);
            return;
        }
    }

    gtk::Owned<GDBusConnection> bus_;
    std::vector<guint> subscriptions_;
    std::vector<Binding> bindings_;
    std::atomic<unsigned> counter_{0};
};

}  // namespace

// Modifiers always come in the order CTRL, ALT, SHIFT, LOGO. For example, control and shift with a
// key named "n" give "CTRL+SHIFT+n". An empty result means the key has no name, and
// register_shortcut turns that into an error.
std::string portal_trigger(const platform::Accelerator& accelerator) {
    std::string key = keysym_name(accelerator.key);
    if (key.empty()) return {};
    std::string out;
    if (accelerator.modifiers & platform::modifier_control) out += "CTRL+";
    if (accelerator.modifiers & platform::modifier_alt) out += "ALT+";
    if (accelerator.modifiers & platform::modifier_shift) out += "SHIFT+";
    if (accelerator.modifiers & platform::modifier_super) out += "LOGO+";
    return out + key;
}

std::unique_ptr<GlobalShortcut> connect_portal_global_shortcut(GDBusConnection* bus) {
    // The portal interface's version property is read with a five-second limit. Any failure, such
    // as no portal or no GlobalShortcuts interface, yields null instead of a service.
    if (!bus) return nullptr;
    g_autoptr(GVariant) version = g_dbus_connection_call_sync(
        bus, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", SHORTCUTS, "version"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!version) return nullptr;
    return std::make_unique<PortalGlobalShortcut>(bus);
}

}  // namespace norvel::host
