#pragma once
// Writing, reading and dating the files of a test's folders.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvel::test {

// Writes a file whole (making the folders on its way) and gives its path.
inline std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content = {}) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's whole content; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) { return read_file(path).value_or(std::string()); }

// Sets a file's modification time (seconds may be negative) without following a link.
inline void set_mtime(const std::filesystem::path& path, long long seconds, long nanos = 0) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed: " + path.string());
}

}  // namespace norvel::test
