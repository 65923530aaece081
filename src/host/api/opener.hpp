#pragma once
// The shell service: links opened with the desktop's default handler, and the declared sidecar
// programs run for the pages.
//
// Page operations (see handle):
//   shell.open {path}  -> null; only targets the link pattern admits (http, https, mailto, tel)
//   shell.execute {program, args?: [..]}  -> {code, signal, stdout, stderr}; only the sidecars
//                      that the matched grant's scope names, run to their end by the Sidecars
//                      service (not switched on: not supported)

#include <functional>
#include <string_view>

#include "host/api/app.hpp"
#include "host/api/services.hpp"

namespace norvel::host {

class Opener : public ServiceOperations {
public:
    // Hands `target` (already checked) to the desktop's default handler; `done` runs on the GUI
    // thread with the handler's outcome.
    virtual void open_link(std::string_view target, std::move_only_function<void(Status)> done) = 0;

    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) override;
};

}  // namespace norvel::host
