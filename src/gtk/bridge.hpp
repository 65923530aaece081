#pragma once
// The bridge between a view's page and the host: its message channel, its events and the
// application scheme (bridge.cpp).

#include <string_view>

#include "gtk/host.hpp"

namespace norvel::host::gtk {

// Sets the UI process's JavaScriptCore up for the bridge's values; before its first VM is made,
// which reads the options.
void configure_value_heap();
// Connects the bridge's message channel and page tracking of a new view.
void attach_bridge(View& view);
// Drops what the bridge keeps for a view's page (its poll, subscriptions, events, raw answers).
void reset_page(View& view);
// Queues an event for the view's page when it listens to it, and answers its parked poll.
void queue_event(View& view, std::string_view event, std::string_view payload);
// Serves every request of the application scheme.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer host);

// The event a page hears when its window is asked to close (the close button, window.close) if
// it listens to it; the page then decides, and destroys the window to let it go.
inline constexpr std::string_view CLOSE_REQUESTED_EVENT = "norvel://close-requested";

}  // namespace norvel::host::gtk
