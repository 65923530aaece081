// Restarting the program: its own executable again, in place of this process, with the same
// arguments. Nothing runs before it (no exit handler, nothing saved), as when the program ends.

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/gtk_host.hpp"
#include "platform/system_error.hpp"

namespace norvel::host::gtk {

namespace {

// For kernels without close_range's close-on-exec flag: every open descriptor above the standard
// three, one by one.
bool mark_close_on_exec() {
    std::error_code ec;
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) fds.push_back(fd);
    }
    if (ec) return false;
    for (int fd : fds) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return true;
}

class SelfProcessControl final : public ProcessControl {
public:
    Status restart() override {
        // The arguments as the kernel keeps them, since main() hands none on.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.empty()) return std::unexpected(std::string("restart: the program's arguments cannot be read"));
        std::vector<char*> argv;
        for (std::size_t at = 0; at < all.size();) {
            argv.push_back(all.data() + at);
            at = all.find('\0', at);
            if (at == std::string::npos) break;
            ++at;
        }
        argv.push_back(nullptr);
        std::error_code ec;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected("restart: the program's executable cannot be found: " + ec.message());
        std::fflush(nullptr);
        // Nothing of this run may reach the next one: not the display connection (its windows
        // would stay on screen), not the sockets, pipes and watches of this process.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 && !mark_close_on_exec())
            return std::unexpected("restart failed: " + platform::system_error_text(errno));
        ::execv(self.c_str(), argv.data());
        return std::unexpected("restart failed: " + platform::system_error_text(errno));
    }
};

}  // namespace

std::unique_ptr<ProcessControl> make_process_control() { return std::make_unique<SelfProcessControl>(); }

}  // namespace norvel::host::gtk
