#pragma once
// Control of the program's own process.
//
// Page operations (see handle):
//   process.restart  -> does not answer: the program's executable starts again in place of this
//                       process, with the same arguments; an error when it cannot

#include "host/api/app.hpp"
#include "host/api/services.hpp"

namespace norvel::host {

class ProcessControl : public ServiceOperations {
public:
    // Returns only when the program could not be started again.
    virtual Status restart() = 0;

    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) override;
};

}  // namespace norvel::host
