#include "platform/private_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace norvel::platform {

SysResult<PrivateFolder> PrivateFolder::make(const std::string& parent, std::string_view prefix) {
    std::string name = parent + "/" + std::string(prefix) + "XXXXXX";
    if (name.find('\0') != std::string::npos) return std::unexpected(SystemError{0, NUL_IN_PATH});
    for (bool parents_made = false;; parents_made = true) {
        std::string path = name;
        if (::mkdtemp(path.data())) return PrivateFolder(std::move(path));
        const int err = errno;
        if (err != ENOENT || parents_made) return std::unexpected(SystemError{err, {}});
        if (auto made = create_directories(parent); !made) return std::unexpected(made.error());
    }
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    // A child killed a moment ago may still finish a call that adds an entry after the first
    // pass has read the folder: a second pass takes that too.
    std::error_code ec;
    for (int pass = 0; pass < 2; ++pass) {
        std::filesystem::remove_all(path_, ec);
        if (!ec) return;
    }
}

}  // namespace norvel::platform
