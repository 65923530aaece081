// The event service of the pages: listening on the caller's window, and events sent to windows.

#include "gtk/host.hpp"
#include "gtk/services.hpp"
#include "host/api/command.hpp"
#include "platform/json_text.hpp"

namespace norvel::host::gtk {

namespace {

using json = nlohmann::json;

class EventOperations final : public ServiceOperations {
public:
    explicit EventOperations(Host& host) : host_(host) {}

    // The "event" argument is checked before the operation name, so every operation, an unknown
    // one too, first needs a non-empty event name. listen and unlisten work on the caller's own
    // window and fail without one; emit does not need a window.
    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) override {
        Args args(call);
        auto event = args.string("event");
        if (!event) return call.responder.answer(Answer::error(event.error()));
        if (event->empty()) return call.responder.answer(Answer::error("an event name must be a non-empty string"));
        View* view = host_.view(call.window_label);
        if (operation == "listen" || operation == "unlisten") {
            if (!view) return call.responder.answer(Answer::error(no_window_text(call.window_label)));
            if (operation == "listen") {
                view->subscriptions.emplace(*event);
            } else if (auto it = view->subscriptions.find(*event); it != view->subscriptions.end()) {
                view->subscriptions.erase(it);
            }
            return call.responder.answer(Answer::null());
        }
        if (operation == "emit" || operation == "emit_to") {
            std::optional<std::string> target;
            if (operation == "emit_to") {
                auto t = args.string("target");
                if (!t) return call.responder.answer(Answer::error(t.error()));
                target = std::move(*t);
            }
            // An emit without a target goes to every window. emit_to goes only to the window with
            // that label, and an unknown label reaches no window but is still answered null.
            std::string payload = platform::json_dump(args.value("payload"));
            if (target) host_.send_event(*target, *event, payload);
            else host_.send_event(std::nullopt, *event, payload);
            return call.responder.answer(Answer::null());
        }
        call.responder.answer(Answer::error(not_supported_text(call.name)));
    }

private:
    Host& host_;
};

}  // namespace

std::unique_ptr<ServiceOperations> make_event_operations(Host& host) { return std::make_unique<EventOperations>(host); }

}  // namespace norvel::host::gtk
