#pragma once
// SHA-256 of a whole file through OpenSSL (which uses the CPU's SHA instructions where present).

#include <array>
#include <cstdint>
#include <expected>
#include <span>

namespace norvel::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Reads the file at `path` in pieces of `buffer.size()` bytes until a read gives 0, hashing as
// it goes. The error is the errno of the failed open or read; anything but a regular file is
// refused (EISDIR, EINVAL) without being read; EIO when OpenSSL cannot give the digest.
std::expected<Sha256Digest, int> sha256_file(const char* path, std::span<std::uint8_t> buffer);
// The same for a file already open for reading (read from its current offset; left open).
std::expected<Sha256Digest, int> sha256_open_file(int fd, std::span<std::uint8_t> buffer);

}  // namespace norvel::platform
