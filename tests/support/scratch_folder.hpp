#pragma once
// A temporary folder per test case, removed with everything in it (permissions restored first).
// The one temporary-folder helper of the tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/files.hpp"

namespace norvel::test {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string tmpl = (base() / "norvel-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        // Reachable by an unprivileged user too, for the tests that drop root.
        std::filesystem::permissions(root_, std::filesystem::perms::all & ~std::filesystem::perms::group_write &
                                                ~std::filesystem::perms::others_write);
    }
    ~ScratchFolder() {
        // Folders a test locked are opened up again so that everything can be removed.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        }
        ::chmod(root_.c_str(), 0755);
        std::filesystem::remove_all(root_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::string str() const { return root_.string(); }
    std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

    // Writes a file (making its folders) and gives its full path.
    std::filesystem::path write(std::string_view rel, std::string_view content = {}) const {
        return write_file(root_ / rel, content);
    }
    std::filesystem::path mkdir(std::string_view rel) const {
        auto p = root_ / rel;
        std::filesystem::create_directories(p);
        return p;
    }
    // Sets a file's modification time (seconds may be negative).
    void set_mtime(std::string_view rel, long long seconds, long nanos = 0) const {
        test::set_mtime(root_ / rel, seconds, nanos);
    }

private:
    // $TMPDIR when set; otherwise memory-backed /dev/shm, since tests create thousands of entries.
    static std::filesystem::path base() {
        if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
        if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path root_;
};

}  // namespace norvel::test
