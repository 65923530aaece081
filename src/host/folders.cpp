#include "host/folders.hpp"

#include <cstdlib>
#include <system_error>

namespace norvel::host {

namespace fs = std::filesystem;

namespace {

// An environment variable that holds an absolute path; relative values are ignored, as the XDG
// base directory rules ask.
const char* absolute_env(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? v : nullptr;
}

}  // namespace

std::expected<fs::path, std::string> app_folder(BaseDir base, std::string_view identifier) {
    const char* var = base == BaseDir::config ? "XDG_CONFIG_HOME" : base == BaseDir::cache ? "XDG_CACHE_HOME" : "XDG_DATA_HOME";
    const char* under_home = base == BaseDir::config ? ".config" : base == BaseDir::cache ? ".cache" : ".local/share";
    if (const char* dir = absolute_env(var)) return fs::path(dir) / identifier;
    const char* home = absolute_env("HOME");
    if (!home) return std::unexpected(std::string("the home folder is unknown: HOME is not set to an absolute path"));
    return fs::path(home) / under_home / identifier;
}

std::expected<fs::path, std::string> executable_folder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot resolve the executable: " + ec.message());
    return exe.parent_path();
}

}  // namespace norvel::host
