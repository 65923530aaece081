#pragma once
// The system's text for an error number: "No such file or directory (os error 2)".

#include <string>

namespace norvel::platform {

std::string system_error_text(int errnum);

}  // namespace norvel::platform
