/*
 * Answers process.restart by calling restart, which returns only on failure, so the answer is
 * always an error.
 */
#include "host/api/process_control.hpp"

#include "host/api/command.hpp"

namespace norvel::host {

void ProcessControl::handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) {
    if (operation == "restart") {
        Status restarted = restart();
        // Even an ok Status is answered as an error, because returning at all means no restart
        // took place.
        return call.responder.answer(
            Answer::error(restarted ? std::string("the program did not restart") : std::move(restarted).error()));
    }
    call.responder.answer(Answer::error(not_supported_text(call.name)));
}

}  // namespace norvel::host
