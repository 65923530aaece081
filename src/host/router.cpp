/*
 * Implements routing with one decision order shared by route and refusal: the permission tables
 * first, then a service lookup for "<service>.<operation>" names, then the command handler.
 * refusal repeats route's checks without a Call, so the two must stay in step when either changes.
 */
#include "host/router.hpp"

#include <fmt/format.h>

namespace norvel::host {

void route(const context::PermissionTables& tables, Call call, bool local_origin, const RouteTargets& targets) {
    auto granted = context::decide(tables, call.name, call.window_label, local_origin);
    if (!granted) {
        std::string refusal = context::acl_refusal(call.name);
        call.responder.answer(Answer::error(std::move(refusal)));
        return;
    }
    if (auto op = context::split_service_operation(call.name)) {
        // Having no services table is treated the same as an unknown service: both answer
        // not_supported_text.
        ServiceOperations* service = targets.services ? page_service(*targets.services, op->service) : nullptr;
        if (!service) {
            std::string text = not_supported_text(call.name);
            call.responder.answer(Answer::error(std::move(text)));
            return;
        }
        std::string operation(op->operation);  // call.name may move with the call
        service->handle(operation, call, *granted);
        return;
    }
    // A handler that returns false means the name is not a command, so the call ends as not found.
    // With no handler set, every name that is not a service operation is not found.
    if (targets.commands && targets.commands(call)) return;
    std::string text = not_found_text(call.name);
    call.responder.answer(Answer::error(std::move(text)));
}

std::optional<std::string> refusal(const context::PermissionTables& tables, std::string_view name,
                                   std::string_view window_label, bool local_origin, const RouteTargets& targets) {
    if (!context::decide(tables, name, window_label, local_origin)) return context::acl_refusal(name);
    if (auto op = context::split_service_operation(name)) {
        if (!targets.services || !page_service(*targets.services, op->service)) return not_supported_text(name);
        return std::nullopt;
    }
    // With knows_command unset, any name that is not a service operation passes here.
    if (targets.knows_command && !targets.knows_command(name)) return not_found_text(name);
    return std::nullopt;
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace norvel::host
