/*
 * Reads a folder's raw records with getdents64 into a caller's buffer, packing the names
 * NUL-separated into one string described by offset and length records. It maps a record's d_type
 * to EntryType, asking fstatat only when the type is DT_UNKNOWN.
 */
#include "platform/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvel::platform {

int read_folder_entries(int fd, std::vector<char>& buffer, std::string& names, std::vector<FolderRecord>& records) {
    for (;;) {
        // Each call fills the buffer with whole records and returns 0 once the folder is
        // exhausted. Records vary in length, so d_reclen steps to the next one.
        ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t pos = 0; pos < n;) {
            auto* d = reinterpret_cast<const dirent64*>(buffer.data() + pos);
            pos += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            std::size_t len = std::strlen(name);
            // The offset is taken before the append, so it stays valid as `names` grows and
            // reallocates.
            records.push_back({static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(len), d->d_type});
            names.append(name, len + 1);
        }
    }
}

std::expected<EntryType, int> entry_type_at(int dir_fd, const char* name, unsigned char d_type) {
    switch (d_type) {
        case DT_REG: return EntryType::file;
        case DT_DIR: return EntryType::directory;
        case DT_LNK: return EntryType::symlink;
        case DT_UNKNOWN: break;
        default: return EntryType::other;
    }
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISREG(st.st_mode)) return EntryType::file;
    if (S_ISDIR(st.st_mode)) return EntryType::directory;
    if (S_ISLNK(st.st_mode)) return EntryType::symlink;
    return EntryType::other;
}

}  // namespace norvel::platform
