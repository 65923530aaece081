#pragma once
// A folder of the program's own for a child's scratch files: made new with mode 0700, so that no
// other account can read or plant anything in it, and removed with everything in it when its
// owner goes, never following a link (what a link inside names is left alone).

#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace norvel::platform {

class PrivateFolder {
public:
    // A new folder in `parent` (made first when missing), named `prefix` and six characters that
    // make the name new.
    static SysResult<PrivateFolder> make(const std::string& parent, std::string_view prefix);

    PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::string& path() const { return path_; }

private:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace norvel::platform
