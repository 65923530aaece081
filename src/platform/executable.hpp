#pragma once
// The running program's own executable, as the kernel names it (/proc/self/exe).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace norvel::platform {

// The executable's path; after the file was replaced on disk the kernel appends " (deleted)".
std::expected<std::filesystem::path, std::error_code> executable_path();

// The folder holding the executable, or "cannot resolve the executable: {reason}".
std::expected<std::filesystem::path, std::string> executable_folder();

}  // namespace norvel::platform
