/*
 * Makes a per-launch key as lower-case hex text from /dev/urandom, and compares a given key with
 * it without stopping at the first differing byte.
 */
#include "host/bridge_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/system_error.hpp"

namespace norvel::host {

std::expected<std::string, std::string> random_token(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open /dev/urandom: " + platform::system_error_text(errno));
    std::size_t got = 0;
    while (got < bytes) {
        // A read may return fewer bytes than asked, so this loops until all are in; EINTR retries,
        // and end of file fails as EIO.
        ssize_t n = ::read(fd, raw.data() + got, bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected("cannot read /dev/urandom: " + platform::system_error_text(err));
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        // Two digits per byte, high half first: 0xA7 gives "a7", so 16 bytes make 32 characters.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool same_key(std::string_view expected, std::string_view given) {
    // An empty expected key matches nothing.
    if (expected.size() != given.size() || expected.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

}  // namespace norvel::host
