// Restarting the program: its own executable again, in place of this process, with the same
// arguments. Nothing runs before it (no exit handler, nothing saved), as when the program ends.

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "host/gtk_host.hpp"
#include "platform/system_error.hpp"

namespace norvel::host::gtk {

namespace {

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
        std::fflush(nullptr);
        ::execv("/proc/self/exe", argv.data());
        return std::unexpected("restart failed: " + platform::system_error_text(errno));
    }
};

}  // namespace

std::unique_ptr<ProcessControl> make_process_control() { return std::make_unique<SelfProcessControl>(); }

}  // namespace norvel::host::gtk
