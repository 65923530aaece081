#include "platform/system_error.hpp"

#include <cstring>

namespace norvel::platform {

std::string system_error_text(int errnum) {
    char buf[256];
    // The GNU strerror_r gives a pointer that may or may not be `buf`.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace norvel::platform
