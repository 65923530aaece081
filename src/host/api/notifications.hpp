#pragma once
// Desktop notifications through the session bus's notification server.
//
// Page operations (see handle):
//   notification.is_permission_granted  -> true when a notification server is on the bus
//   notification.permission_state, .request_permission, .check_permissions
//                                       -> "granted" with a server, "denied" without one
//   notification.notify / .show {title, body?, icon?, channelId?, extra?, actions?: [{id, title}]}
//                                       -> the notification's id; no server: an error at once
//   notification.cancel / .remove_active {id | ids}  -> null (closes shown notifications)
// The window that sent a notification gets NOTIFICATION_ACTION_EVENT when one of its actions
// (or its body, action "default") is clicked, and NOTIFICATION_CLOSED_EVENT when it goes away.
// The other operations of the service have no meaning on this desktop.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/api/services.hpp"

namespace norvel::host {

// {"id", "action", "channelId", "extra"}
inline constexpr std::string_view NOTIFICATION_ACTION_EVENT = "notification://action";
// {"id", "reason"}: "expired", "dismissed", "closed" or "undefined"
inline constexpr std::string_view NOTIFICATION_CLOSED_EVENT = "notification://closed";

struct Notification {
    std::string title;
    std::string body;
    std::string icon;                                          // an icon name or an absolute file path
    std::string channel;                                       // carried to the server as the notification's category
    nlohmann::json extra;                                      // handed back with the notification's events
    std::vector<std::pair<std::string, std::string>> actions;  // id, label
};

using NotifyDone = std::move_only_function<void(std::expected<std::uint32_t, std::string>)>;

class Notifications : public ServiceOperations {
public:
    virtual bool server_present() = 0;
    // Sends `n` for the window `window_label`; `done` runs on the GUI thread.
    virtual void notify(std::string_view window_label, Notification n, NotifyDone done) = 0;
    virtual void close(std::uint32_t id) = 0;

    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) override;
};

}  // namespace norvel::host
