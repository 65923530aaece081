/*
 * Turns the page requests of the notification service into calls on the Notifications interface.
 * handle dispatches on the operation name. Permission questions are answered at once from
 * server_present. notify and show build a Notification from the arguments and answer only when the
 * backend's done callback brings the id or an error. cancel and remove_active close each id given.
 * Reading the arguments stops at the first bad value and answers with its error, so the backend
 * never gets a partial request.
 */
#include "host/api/notifications.hpp"

#include "host/api/command.hpp"

namespace norvel::host {

namespace {

// Only `title` is required. `body`, `icon` and `channelId` become the empty string when not given,
// `extra` is kept as whatever JSON was sent, and each entry of `actions` must be an object with
// string `id` and `title`.
std::expected<Notification, std::string> notification_request(const Args& args) {
    Notification n;
    auto title = args.string("title");
    if (!title) return std::unexpected(title.error());
    n.title = std::move(*title);
    // Each pair binds an argument key to the field it fills, so one loop reads all three optional
    // strings; the first bad one ends the request.
    for (auto [key, field] : {std::pair{"body", &n.body}, {"icon", &n.icon}, {"channelId", &n.channel}}) {
        auto v = args.optional_string(key);
        if (!v) return std::unexpected(v.error());
        *field = v->value_or("");
    }
    n.extra = args.value("extra");
    auto actions = args.optional_array("actions");
    if (!actions) return std::unexpected(actions.error());
    if (*actions) {
        for (const nlohmann::json& a : **actions) {
            // find is called only on an object; for any other value both iterators are set to
            // end(), so the one condition below refuses it.
            auto id = a.is_object() ? a.find("id") : a.end();
            auto label = a.is_object() ? a.find("title") : a.end();
            if (!a.is_object() || id == a.end() || !id->is_string() || label == a.end() || !label->is_string())
                return std::unexpected(args.error("actions", "each action is a map with the strings `id` and `title`"));
            // Actions keep the page's order, and a repeated id is kept as given.
            n.actions.emplace_back(id->get<std::string>(), label->get<std::string>());
        }
    }
    return n;
}

// The ids of `id` (one number) or `ids` (a list of numbers).
std::expected<std::vector<std::uint32_t>, std::string> ids(const Args& args) {
    // Both keys may be given: `id` comes first, then each entry of `ids`. For example {id: 3, ids:
    // [4, 5]} gives 3, 4, 5.
    std::vector<std::uint32_t> out;
    auto one = args.optional_integer("id");
    if (!one) return std::unexpected(one.error());
    if (*one) {
        // Only 0 to 4294967295 passes; -1 or 2^32 is refused.
        if (**one < 0 || **one > UINT32_MAX) return std::unexpected(args.error("id", "not a notification id"));
        out.push_back(static_cast<std::uint32_t>(**one));
    }
    auto many = args.optional_array("ids");
    if (!many) return std::unexpected(many.error());
    if (*many) {
        for (const nlohmann::json& v : **many) {
            // Signed or unsigned as the JSON reader stored it; only 0 to 2^32 - 1 names a notification.
            if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::uint64_t>() > UINT32_MAX)
                return std::unexpected(args.error("ids", "each id is a notification id"));
            out.push_back(v.get<std::uint32_t>());
        }
    }
    // Neither key given, or an empty `ids` list with no `id`, is an error.
    if (out.empty()) return std::unexpected(args.error("id", "no notification id given (`id` or `ids`)"));
    return out;
}

}  // namespace

void Notifications::handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) {
    Args args(call);
    if (operation == "is_permission_granted")
        return call.responder.answer(Answer::json(server_present() ? "true" : "false"));
    if (operation == "permission_state" || operation == "request_permission" || operation == "check_permissions")
        return call.responder.answer(Answer::json(server_present() ? "\"granted\"" : "\"denied\""));
    if (operation == "notify" || operation == "show") {
        auto n = notification_request(args);
        if (!n) return call.responder.answer(Answer::error(n.error()));
        // The responder moves into the callback, which leaves call.responder moved-from; that is
        // why the code returns at once after this call.
        notify(call.window_label, std::move(*n),
               [responder = std::move(call.responder)](std::expected<std::uint32_t, std::string> id) mutable {
                   responder.answer(id ? Answer::json(std::to_string(*id)) : Answer::error(std::move(id).error()));
               });
        return;
    }
    if (operation == "cancel" || operation == "remove_active") {
        auto list = ids(args);
        if (!list) return call.responder.answer(Answer::error(list.error()));
        // close reports nothing, so the answer is null even for an id that names no shown
        // notification.
        for (std::uint32_t id : *list) close(id);
        return call.responder.answer(Answer::null());
    }
    call.responder.answer(Answer::error(not_supported_text(call.name)));
}

}  // namespace norvel::host
