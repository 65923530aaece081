#pragma once
// Whether a process a test started (and lost track of) is still running.

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace norvel::test {

// True when `pid` is gone, or a zombie that its new parent has not reaped yet.
inline bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');  // the state follows the name, which may hold anything
    return text.empty() || (close != std::string::npos && text.compare(close + 1, 2, " Z") == 0);
}

}  // namespace norvel::test
