/*
 * Resolves the running program's path by reading the /proc/self/exe link, and derives its folder
 * from that path; each failure comes back as a value rather than an exception.
 */
#include "platform/executable.hpp"

namespace norvel::platform {

std::expected<std::filesystem::path, std::error_code> executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec);
    return exe;
}

std::expected<std::filesystem::path, std::string> executable_folder() {
    auto exe = executable_path();
    if (!exe) return std::unexpected("cannot resolve the executable: " + exe.error().message());
    return exe->parent_path();
}

}  // namespace norvel::platform
