// Notifications over the session bus's org.freedesktop.Notifications, with GDBus. The server's
// signals (an action clicked, a notification closed) go back to the window that sent it.

#include <fmt/format.h>

#include "gtk/host.hpp"
#include "gtk/owned.hpp"
#include "gtk/services.hpp"
#include "platform/json_text.hpp"

namespace norvel::host::gtk {

namespace {

// The well-known name, object path and interface of the freedesktop notification server.
constexpr const char* BUS_NAME = "org.freedesktop.Notifications";
constexpr const char* BUS_PATH = "/org/freedesktop/Notifications";
constexpr const char* BUS_INTERFACE = "org.freedesktop.Notifications";
// A server that takes a call but does not answer it must not hold the page for long.
constexpr int CALL_TIMEOUT_MS = 5000;

// What is kept, keyed by id, for a notification the server accepted: the window label its signals
// go to, plus the channel and extra data echoed back in action events.
struct Sent {
    std::string label;
    std::string channel;
    nlohmann::json extra;
};

// Maps the server's close reason codes: 1 is expired, 2 is dismissed by the user, 3 is closed by a
// CloseNotification call, and any other value, 4 included, reads as undefined.
std::string close_reason(guint32 reason) {
    switch (reason) {
        case 1: return "expired";
        case 2: return "dismissed";
        case 3: return "closed";
        default: return "undefined";
    }
}

class GtkNotifications final : public Notifications {
public:
    explicit GtkNotifications(Host& host) : host_(host) {}
    // The signal callbacks hold this object as their user data, so they are unsubscribed before it
    // goes.
    ~GtkNotifications() override {
        if (bus_) {
            for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
        }
    }

    // Asks the bus daemon whether any process owns the notification name. The call is synchronous
    // and may block the caller for up to the call timeout. No bus, no reply or an error all give
    // false.
    bool server_present() override {
        GDBusConnection* bus = connection();
        if (!bus) return false;
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", BUS_NAME), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
            nullptr);
        if (!reply) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        return owned;
    }

    // Sends a Notify call without waiting for it; done is called later from the reply, with the
    // server's id or an error. Without a session bus, done runs at once with the error recorded by
    // connection().
    void notify(std::string_view window_label, Notification n, NotifyDone done) override {
        GDBusConnection* bus = connection();
        if (!bus) return done(std::unexpected("notifications need the session bus: " + bus_error_));
        // Actions go out as a flat list of id and label pairs, two strings per action.
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // A click on the notification itself comes back as the action "default".
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        for (const auto& [id, label] : n.actions) {
            g_variant_builder_add(&actions, "s", id.c_str());
            g_variant_builder_add(&actions, "s", label.c_str());
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        if (!n.channel.empty())
            g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(n.channel.c_str()));
        const std::string& product = host_.context().config.product_name;
        // Arguments in the spec's order: application name, replaces-id 0 for a new notification,
        // icon, summary, body, actions, hints, and an expiry of -1 for the server's default.
        GVariant* args = g_variant_new("(susssasa{sv}i)", product.c_str(), 0u, n.icon.c_str(), n.title.c_str(),
                                       n.body.c_str(), &actions, &hints, -1);
        // Carries what the reply needs. It is owned by the reply callback, which frees it on every
        // path.
        struct Pending {
            GtkNotifications* self;
            std::string label;
            std::string channel;
            nlohmann::json extra;
            NotifyDone done;
        };
        auto* pending = new Pending{this, std::string(window_label), n.channel, std::move(n.extra), std::move(done)};
        g_dbus_connection_call(
            bus, BUS_NAME, BUS_PATH, BUS_INTERFACE, "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            CALL_TIMEOUT_MS, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer p) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
                g_autoptr(GError) error = nullptr;
                g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) {
                    std::string text = error->message;
                    // Both errors mean no process owns the name, so they are reported as a missing
                    // server instead of the raw message.
                    bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
                    pending->done(std::unexpected(
                        absent ? std::string("no notification server is running on the session bus")
                               : fmt::format("the notification server did not take the notification: {}", text)));
                    return;
                }
                guint32 id = 0;
                g_variant_get(reply, "(u)", &id);
                // Recorded by id so that later ActionInvoked and NotificationClosed signals find
                // the sending window.
                pending->self->sent_[id] = Sent{pending->label, pending->channel, std::move(pending->extra)};
                pending->done(id);
            },
            pending);
    }

    void close(std::uint32_t id) override {
        GDBusConnection* bus = connection();
        if (!bus) return;
        // Fire and forget: no reply is awaited. The entry in sent_ goes away when the server's
        // NotificationClosed signal arrives.
        g_dbus_connection_call(bus, BUS_NAME, BUS_PATH, BUS_INTERFACE, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
    }

private:
    // Connects to the session bus on first use and keeps the connection. A failure is remembered
    // in bus_error_, after which this returns null without trying again; after a failed first
    // call, every later notify fails with that same message.
    GDBusConnection* connection() {
        if (bus_ || !bus_error_.empty()) return bus_.get();
        g_autoptr(GError) error = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus_) {
            bus_error_ = error ? error->message : "no session bus";
            return nullptr;
        }
        // Subscribed before the first Notify, so no answer of the server can be missed.
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.get(), nullptr, BUS_INTERFACE, "ActionInvoked",
                                                                    BUS_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                    on_signal, this, nullptr));
        subscriptions_.push_back(
            g_dbus_connection_signal_subscribe(bus_.get(), nullptr, BUS_INTERFACE, "NotificationClosed", BUS_PATH,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
        return bus_.get();
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer p) {
        auto* self = static_cast<GtkNotifications*>(p);
        // Signals are accepted from any sender on this path and interface, so the parameter type
        // is checked before reading. An action leaves the entry in place; only a close removes it.
        if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            auto it = self->sent_.find(id);
            if (it == self->sent_.end()) return;  // another program's notification
            nlohmann::json payload = {
                {"id", id}, {"action", action}, {"channelId", it->second.channel}, {"extra", it->second.extra}};
            self->host_.send_event(it->second.label, NOTIFICATION_ACTION_EVENT, platform::json_dump(payload));
        } else if (g_str_equal(signal, "NotificationClosed") &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            auto it = self->sent_.find(id);
            if (it == self->sent_.end()) return;
            nlohmann::json payload = {{"id", id}, {"reason", close_reason(reason)}};
            // After a close the id is forgotten, and any later signal carrying it is ignored.
            self->host_.send_event(it->second.label, NOTIFICATION_CLOSED_EVENT, payload.dump());
            self->sent_.erase(it);
        }
    }

    Host& host_;
    Owned<GDBusConnection> bus_;
    std::string bus_error_;
    std::vector<guint> subscriptions_;
    // The notifications this program sent that the server has not yet reported closed.
    std::map<std::uint32_t, Sent> sent_;
};

}  // namespace

std::unique_ptr<Notifications> make_notifications(Host& host) { return std::make_unique<GtkNotifications>(host); }

}  // namespace norvel::host::gtk
