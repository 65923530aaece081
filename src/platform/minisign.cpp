/*
 * Parses minisign key and signature files and checks signatures with OpenSSL's Ed25519 and
 * BLAKE2b-512. Each file is split into lines, and its Base64 lines are decoded and cut at fixed
 * offsets into key id, key and signature. MinisignVerifier hashes or keeps the pieces fed to
 * update(), and finish() checks the key id, then the file's signature, then the global signature
 * that verify_minisign_comment can also check alone.
 */
#include "platform/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace norvel::platform {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The standard alphabet: A–Z are 0–25, a–z 26–51, digits 52–61, '+' 62 and '/' 63; anything else,
// '=' included, gives -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The lines of a file; "\r\n" counts as one line end, and a last line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Empty text gives no lines, and "a\n" gives only "a" because the loop ends once the text is
    // used up; "a\n\n" gives "a" and an empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
    std::memcpy(to.data(), from, N);
}

// Ed25519: false unless `signature` is `key`'s over `message`.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 64>& signature) {
    // A key OpenSSL refuses to build counts as a signature that does not match.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, hence the null digest at init, and is checked in one
    // EVP_DigestVerify over the whole message; a null context short-circuits to false.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    // Padding is required, so an unpadded tail such as "QQ" is refused here.
    if (text.size() % 4 != 0) return std::unexpected(std::string("invalid Base64: its length is not a multiple of 4"));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            bool last_group = i + 4 == text.size();
            // '=' is padding only in the last group, at its third or fourth place, and a
            // third-place '=' counts only with a fourth: "QQ==" and "QUI=" pass, while "QQ=A" and
            // "Q===" fail because that '=' falls through to base64_value.
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++padding;
                continue;
            }
            v[k] = base64_value(c);
            if (v[k] < 0 || padding) return std::unexpected(std::string("invalid Base64 character"));
        }
        // Four 6-bit values make 24 bits, e.g. "QQ==" gives 16<<18 | 16<<12 = 0x410000, and with
        // two '=' only its top byte 0x41 is kept.
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    auto lines = lines_of(text);
    // The untrusted comment is dropped only as the first of exactly two lines, so a key line alone
    // is accepted too.
    if (lines.size() == 2 && lines[0].starts_with(untrusted_prefix)) lines.erase(lines.begin());
    if (lines.size() != 1)
        return std::unexpected(std::string("not a minisign public key: expected a comment line and a key line"));
    auto bytes = base64_decode(lines[0]);
    if (!bytes) return std::unexpected("not a minisign public key: " + bytes.error());
    // 42 bytes: the two algorithm bytes "Ed", the 8-byte key id at offset 2 and the 32-byte key at
    // offset 10.
    if (bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::unexpected(std::string("not a minisign public key: not an Ed25519 key of 42 bytes"));
    MinisignPublicKey key;
    copy_to(key.key_id, bytes->data() + 2);
    copy_to(key.key, bytes->data() + 10);
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    auto lines = lines_of(text);
    // The untrusted comment's text is not looked at; only its prefix is required.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected(
            std::string("not a minisign signature: expected four lines with an untrusted and a trusted comment"));
    auto sig = base64_decode(lines[1]);
    if (!sig) return std::unexpected("not a minisign signature: " + sig.error());
    // 74 bytes: "ED" (prehashed) or "Ed" (legacy), then the 8-byte key id at offset 2 and the
    // 64-byte signature at offset 10.
    if (sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
        return std::unexpected(std::string("not a minisign signature: not an Ed25519 signature of 74 bytes"));
    auto global = base64_decode(lines[3]);
    if (!global) return std::unexpected("not a minisign signature: global signature: " + global.error());
    if (global->size() != 64)
        return std::unexpected(std::string("not a minisign signature: the global signature is not 64 bytes"));
    MinisignSignature s;
    s.prehashed = (*sig)[1] == 'D';
    copy_to(s.key_id, sig->data() + 2);
    copy_to(s.signature, sig->data() + 10);
    // The trusted comment is kept exactly as it stands after its prefix, since the global
    // signature covers these bytes.
    s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_to(s.global_signature, global->data());
    return s;
}

struct MinisignVerifier::Hash {
    // A BLAKE2b-512 context; `ok` turns false for good on any OpenSSL failure, and finish()
    // reports that.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr) == 1;
    ~Hash() { EVP_MD_CTX_free(ctx); }
};

MinisignVerifier::MinisignVerifier(MinisignPublicKey key, MinisignSignature signature)
    : key_(key), signature_(std::move(signature)) {
    // Only the prehashed form gets a hash; the legacy form collects the file in message_ instead.
    if (signature_.prehashed) hash_ = std::make_unique<Hash>();
}

MinisignVerifier::~MinisignVerifier() = default;

void MinisignVerifier::reserve(std::size_t size) {
    if (!hash_) message_.reserve(size);
}

void MinisignVerifier::update(std::span<const std::uint8_t> bytes) {
    // Once `ok` is false, later pieces are not hashed, so one failed update fails the whole check.
    if (hash_) hash_->ok = hash_->ok && EVP_DigestUpdate(hash_->ctx, bytes.data(), bytes.size()) == 1;
    else message_.insert(message_.end(), bytes.begin(), bytes.end());
}

std::expected<void, std::string> MinisignVerifier::finish() {
    // The key id is compared first, so a signature made by another key is refused before any
    // hashing or Ed25519 check.
    if (signature_.key_id != key_.key_id)
        return std::unexpected(std::string("the signature was made with another key than the trusted one"));
    std::array<std::uint8_t, 64> digest{};
    std::span<const std::uint8_t> message = message_;
    if (hash_) {
        unsigned int size = 0;
        if (!hash_->ok || EVP_DigestFinal_ex(hash_->ctx, digest.data(), &size) != 1 || size != digest.size())
            return std::unexpected(std::string("the file could not be hashed"));
        hash_->ok = false;  // finished: a second call cannot reuse the hash
        // In the prehashed form the signed message is the 64-byte digest, not the file.
        message = digest;
    }
    if (!ed25519_verify(key_.key, message, signature_.signature))
        return std::unexpected(std::string("the signature does not match the file"));
    return verify_minisign_comment(key_, signature_);
}

std::expected<void, std::string> verify_minisign_comment(const MinisignPublicKey& key,
                                                         const MinisignSignature& signature) {
    if (signature.key_id != key.key_id)
        return std::unexpected(std::string("the signature was made with another key than the trusted one"));
    // The global message is the 64 signature bytes followed directly by the trusted comment's
    // bytes.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, global, signature.global_signature))
        return std::unexpected(std::string("the trusted comment's signature does not match"));
    return {};
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> file) {
    MinisignVerifier v(key, signature);
    v.update(file);
    return v.finish();
}

}  // namespace norvel::platform
