#include "platform/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

namespace norvel::platform {

namespace {

// Fetched once: an implicit fetch on every EVP_DigestInit costs more than hashing a small note.
// Null when OpenSSL cannot give it (also while the process is exiting and OpenSSL is gone).
const EVP_MD* sha256_method() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

struct ContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One context per thread, re-initialised for every file.
EVP_MD_CTX* thread_context() {
    thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> ctx{EVP_MD_CTX_new()};
    return ctx.get();
}

}  // namespace

std::expected<Sha256Digest, int> sha256_file(const char* path, std::span<std::uint8_t> buffer) {
    int fd;
    // A file swapped for a pipe or device since it was listed must not block the caller forever.
    do fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errno);
    auto digest = sha256_open_file(fd, buffer);
    ::close(fd);
    return digest;
}

std::expected<Sha256Digest, int> sha256_open_file(int fd, std::span<std::uint8_t> buffer) {
    struct stat st;
    int refused = 0;
    if (::fstat(fd, &st) != 0) refused = errno;
    else if (!S_ISREG(st.st_mode)) refused = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (refused != 0) return std::unexpected(refused);

    // Without a working digest the file counts as unreadable, as after a failed read.
    EVP_MD_CTX* ctx = thread_context();
    const EVP_MD* md = sha256_method();
    if (!ctx || !md || EVP_DigestInit_ex2(ctx, md, nullptr) != 1) return std::unexpected(EIO);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(got));
    }
    Sha256Digest digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &length);
    return digest;
}

}  // namespace norvel::platform
