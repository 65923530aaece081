#include "platform/failure_log.hpp"

#include <cstdio>
#include <string>

namespace norvel::platform {

void log_failure(std::string_view what) {
    // One write of the whole line, so lines of two threads never interleave.
    std::string line = "norvel: ";
    line.append(what);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace norvel::platform
