/*
 * Carries out the shell service's page operations. open checks the target against the link rule
 * before handing it to the desktop, and answers when the desktop's handler reports. execute checks
 * the program against the permissions and the matched grants, and looks it up through the Sidecars
 * service. It then runs the program on a runtime worker and answers with its exit code or signal
 * and its captured output.
 */
#include "host/api/opener.hpp"

#include <memory>

#include <fmt/format.h>

#include "host/api/command.hpp"
#include "host/api/sidecars.hpp"
#include "platform/json_text.hpp"

namespace norvel::host {

void Opener::handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) {
    Args args(call);
    if (operation == "open") {
        auto target = args.path("path");
        if (!target) return call.responder.answer(Answer::error(target.error()));
        // The target is checked before anything reaches the desktop, and the refusal quotes it.
        if (!context::link_allowed(*target))
            return call.responder.answer(Answer::error(fmt::format(
                "shell.open refused `{}`: only http, https, mailto and tel addresses are opened", *target)));
        // The responder moves into the callback; a success answers null.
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
        // The permission check comes before the Sidecars service is consulted, so a refused
        // program gets the permission error even when sidecars are not switched on.
        if (!context::execute_allowed(call.app->context().permissions, grants, *program))
            return call.responder.answer(Answer::error(
                fmt::format("shell.execute refused `{}`: not a sidecar program of this application", *program)));
        Sidecars* sidecars = call.app->services().sidecars;
        // The program is allowed, but the service is not switched on, so the answer is "not
        // supported".
        if (!sidecars) return call.responder.answer(Answer::error(not_supported_text(call.name)));
        auto command = sidecars->command(*program);
        if (!command)
            return call.responder.answer(
                Answer::error(fmt::format("shell.execute: sidecar `{}` not found: {}", *program, command.error())));
        // With no `args` the program runs with no arguments. Standard input comes from the null
        // device, so the child cannot wait for input from the host.
        command->args = list->value_or(std::vector<std::string>{});
        command->input = platform::ProcessSpec::Input::null_device;
        // The program runs to its end off the GUI thread.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        bool started = call.app->runtime().spawn([sidecars, spec = std::move(*command), responder]() {
            auto output = sidecars->run(spec);
            if (!output) return responder->answer(Answer::error(fmt::format("shell.execute: {}", output.error())));
            // A missing code or signal becomes JSON null. A program ended by a signal gets a null
            // code and the signal's number.
            nlohmann::json answer = {
                {"code", output->termination.code ? nlohmann::json(*output->termination.code) : nullptr},
                {"signal", output->termination.signal ? nlohmann::json(*output->termination.signal) : nullptr},
                {"stdout", std::move(output->out)},
                {"stderr", std::move(output->err)}};
            responder->answer(Answer::json(platform::json_dump(answer)));
        });
        // The task never ran, so the responder still held here gives the shutdown error.
        if (!started) responder->answer(Answer::error("shell.execute: the program is shutting down"));
        return;
    }
    call.responder.answer(Answer::error(not_supported_text(call.name)));
}

}  // namespace norvel::host
