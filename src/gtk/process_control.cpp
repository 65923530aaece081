// Restarting the program: its own executable again, in place of this process, with the same
// arguments. Nothing runs before it (no exit handler, nothing saved), as when the program ends.

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

#include "gtk/host.hpp"
#include "gtk/services.hpp"
#include "platform/executable.hpp"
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
        auto exe = platform::executable_path();
        if (!exe) return std::unexpected("restart: the program's executable cannot be found: " + exe.error().message());
        std::filesystem::path self = std::move(*exe);
        std::error_code ec;
        // Once an update has been renamed over the executable, the kernel names the file this
        // process still runs as "<path> (deleted)"; the program to start is the one now at <path>.
        static constexpr std::string_view REPLACED = " (deleted)";
        if (std::string text = self.string(); text.ends_with(REPLACED) && !std::filesystem::exists(self, ec))
            self = text.substr(0, text.size() - REPLACED.size());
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

void reap_inherited_children() {
    // After a restart the web processes of the run before are still this process's children;
    // they end on their own once their connection is gone, and each is waited for here so that
    // none stays a zombie. A fresh start has no children yet.
    std::vector<pid_t> children;
    std::error_code ec;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read with plain calls: a process that is gone mid-read must only be skipped.
        int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[512];
        ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got <= 0) continue;
        std::string_view text(buffer, static_cast<std::size_t>(got));
        std::size_t close = text.rfind(')');
        if (close == std::string_view::npos) continue;
        std::istringstream fields{std::string(text.substr(close + 1))};
        std::string state, parent;
        fields >> state >> parent;
        if (parent == self) children.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    if (children.empty()) return;
    std::thread([children] {
        for (pid_t child : children) ::waitpid(child, nullptr, 0);
    }).detach();
}

std::unique_ptr<ProcessControl> make_process_control(Host&) { return std::make_unique<SelfProcessControl>(); }

}  // namespace norvel::host::gtk
