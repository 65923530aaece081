#pragma once
// A failure the program cannot go on from (an unmet expectation, a thread that cannot be made):
// one line to standard error, then the process aborts at once. Nothing is unwound and no
// clean-up runs, so no lock is ever found in a broken state afterwards.

#include <string_view>

namespace norvel::platform {

[[noreturn]] void fatal(std::string_view message);

}  // namespace norvel::platform
