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
    if (targets.commands && targets.commands(call)) return;
    std::string text = not_found_text(call.name);
    call.responder.answer(Answer::error(std::move(text)));
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace norvel::host
