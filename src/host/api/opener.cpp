#include "host/api/opener.hpp"

#include <fmt/format.h>

#include "host/api/service_args.hpp"

namespace norvel::host {

void Opener::handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) {
    ServiceArgs args(call);
    if (operation == "open") {
        auto target = args.path("path");
        if (!target) return call.responder.answer(Answer::error(target.error()));
        if (!context::link_allowed(*target))
            return call.responder.answer(Answer::error(fmt::format(
                "shell.open refused `{}`: only http, https, mailto and tel addresses are opened", *target)));
        open_link(*target, [responder = std::move(call.responder)](Status opened) mutable {
            responder.answer(opened ? Answer::null() : Answer::error(std::move(opened).error()));
        });
        return;
    }
    if (operation == "execute") {
        auto program = args.path("program");
        if (!program) return call.responder.answer(Answer::error(program.error()));
        auto list = args.optional_strings("args");
        if (!list) return call.responder.answer(Answer::error(list.error()));
        if (!context::execute_allowed(call.app->context().permissions, grants, *program))
            return call.responder.answer(Answer::error(
                fmt::format("shell.execute refused `{}`: not a sidecar program of this application", *program)));
        return call.responder.answer(Answer::error(not_supported_text(call.name)));
    }
    call.responder.answer(Answer::error(not_supported_text(call.name)));
}

}  // namespace norvel::host
