/*
 * Writes the message and a newline to standard error, then aborts the process without unwinding.
 */
#include "platform/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace norvel::platform {

void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace norvel::platform
