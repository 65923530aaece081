#pragma once
// minisign signatures: its public-key and signature files, and their verification (Ed25519 over
// the BLAKE2b-512 hash of the file for the "ED" form, over the file itself for the legacy "Ed"
// form; then the global signature over the signature and the trusted comment).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::platform {

// Standard Base64 with padding; nothing else (no line breaks, no blanks) is accepted.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // what follows "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file ("untrusted comment: ..." and the key line), or the key line
// alone. Line ends may be "\n" or "\r\n".
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks a signed file fed in pieces. The prehashed form keeps only the running hash; the legacy
// form has to keep the whole file, since Ed25519 signs its message in one piece.
class MinisignVerifier {
public:
    MinisignVerifier(MinisignPublicKey key, MinisignSignature signature);
    ~MinisignVerifier();
    MinisignVerifier(const MinisignVerifier&) = delete;
    MinisignVerifier& operator=(const MinisignVerifier&) = delete;

    // Room for a file of `size` bytes, taken at once, so that the legacy form holds the file
    // without copying it as it grows; nothing for the prehashed form.
    void reserve(std::size_t size);
    void update(std::span<const std::uint8_t> bytes);
    // Whether everything fed so far is the signed file; the error says what did not match.
    std::expected<void, std::string> finish();

private:
    struct Hash;
    MinisignPublicKey key_;
    MinisignSignature signature_;
    std::unique_ptr<Hash> hash_;
    std::vector<std::uint8_t> message_;  // legacy form only
};

// The checks that need no byte of the file, so that a forged or foreign signature is refused
// before the file is fetched: the signature names `key`, and its global signature (over the
// signature and the trusted comment) is `key`'s. MinisignVerifier::finish makes them too.
std::expected<void, std::string> verify_minisign_comment(const MinisignPublicKey& key,
                                                         const MinisignSignature& signature);

// The whole file at once.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> file);

}  // namespace norvel::platform
