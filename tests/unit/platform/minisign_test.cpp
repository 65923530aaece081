// The minisign verifier against keys and signatures made by the minisign program itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/minisign.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel::platform;

namespace {

// Views the string's characters as bytes without copying, so the span is valid only while the
// string lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A key pair, a file and its signatures in both forms, all made by minisign.
class MinisignTest : public ::testing::Test {
protected:
    // Makes two unrelated key pairs, a and b, then signs the package with key a twice: in the
    // default form with the trusted comment "norvel 0.8.0", and with -l in the legacy form into
    // legacy.minisig.
    void SetUp() override {
        for (const char* name : {"a", "b"})
            norvel::test::run_program("minisign", {"-G", "-W", "-p", (dir_ / (std::string(name) + ".pub")).string(),
                                                   "-s", (dir_ / (std::string(name) + ".key")).string()});
        // "the new program\n" is 16 bytes, so the package is 100016 bytes.
        content_ = "the new program\n" + std::string(100000, 'x');
        dir_.write("package", content_);
        norvel::test::run_program("minisign", {"-S", "-s", (dir_ / "a.key").string(), "-m", (dir_ / "package").string(),
                                               "-t", "norvel 0.8.0"});
        norvel::test::run_program("minisign", {"-S", "-l", "-s", (dir_ / "a.key").string(), "-m",
                                               (dir_ / "package").string(), "-x", (dir_ / "legacy.minisig").string()});
    }

    // A key that fails to parse marks the test failed and still returns a default key, so the
    // checks after it fail instead of crashing.
    MinisignPublicKey key(const char* name) {
        auto k = parse_minisign_public_key(norvel::test::read_text(dir_ / (std::string(name) + ".pub")));
        EXPECT_TRUE(k) << k.error();
        return k.value_or(MinisignPublicKey{});
    }
    std::string signature_text(const char* file = "package.minisig") { return norvel::test::read_text(dir_ / file); }
    // Parse failures come back prefixed with "parse: ", which keeps them apart from the verifier's
    // own refusals.
    std::expected<void, std::string> verify(std::string_view sig_text, const MinisignPublicKey& k,
                                            std::string_view content) {
        auto sig = parse_minisign_signature(sig_text);
        if (!sig) return std::unexpected("parse: " + sig.error());
        return verify_minisign(k, *sig, bytes_of(content));
    }

    norvel::test::ScratchFolder dir_;
    std::string content_;
};

// Replaces line `n` (from 0) of a file's text.
std::string with_line(std::string text, int n, std::string_view line) {
    // Each step finds the next line end and moves past it; on a last line with no line end, find
    // gives npos and replace takes the rest of the text.
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    text.replace(start, text.find('\n', start) - start, line);
    return text;
}

// Same walk as with_line; substr clamps npos to the end, so a last line without a line end comes
// back whole.
std::string line_of(const std::string& text, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST_F(MinisignTest, GoodSignaturesOfBothFormsVerify) {
    auto k = key("a");
    EXPECT_TRUE(verify(signature_text(), k, content_));
    auto legacy = parse_minisign_signature(signature_text("legacy.minisig"));
    ASSERT_TRUE(legacy);
    // Only the default form is prehashed; the legacy form signs the content itself.
    EXPECT_FALSE(legacy->prehashed);
    EXPECT_TRUE(verify_minisign(k, *legacy, bytes_of(content_)));

    // Fed in pieces as a download arrives.
    auto sig = parse_minisign_signature(signature_text());
    ASSERT_TRUE(sig);
    EXPECT_TRUE(sig->prehashed);
    EXPECT_EQ(sig->trusted_comment, "norvel 0.8.0");
    MinisignVerifier v(k, *sig);
    // The 100016 bytes go in as six 16384-byte pieces and a last one of 1712; finish gives the
    // result only after all the updates.
    for (std::size_t at = 0; at < content_.size(); at += 16384)
        v.update(bytes_of(std::string_view(content_).substr(at, 16384)));
    EXPECT_TRUE(v.finish());

    // Line ends written as "\r\n" are the same files.
    auto crlf = [](std::string t) {
        // Adding 2 skips both the inserted '\r' and the '\n' it stands before, so no line end is
        // found twice.
        for (std::size_t at = 0; (at = t.find('\n', at)) != std::string::npos; at += 2) t.insert(at, "\r");
        return t;
    };
    auto k2 = parse_minisign_public_key(crlf(norvel::test::read_text(dir_ / "a.pub")));
    ASSERT_TRUE(k2);
    EXPECT_TRUE(verify(crlf(signature_text()), *k2, content_));
}

TEST_F(MinisignTest, AnythingChangedIsRefused) {
    auto k = key("a");
    std::string sig = signature_text();

    std::string flipped = content_;
    // Flips the lowest bit of one byte in the middle of the content.
    flipped[5000] ^= 1;
    EXPECT_EQ(verify(sig, k, flipped), std::unexpected(std::string("the signature does not match the file")));
    EXPECT_FALSE(verify(signature_text("legacy.minisig"), k, flipped));
    EXPECT_FALSE(verify(sig, k, content_.substr(0, content_.size() - 1)));  // a truncated download

    EXPECT_EQ(verify(sig, key("b"), content_),
              std::unexpected(std::string("the signature was made with another key than the trusted one")));
    // Another key carrying the trusted key's id.
    MinisignPublicKey forged = key("b");
    // With the ids matching, the id check passes and only the signature itself can refuse key b.
    forged.key_id = k.key_id;
    EXPECT_FALSE(verify(sig, forged, content_));

    // The trusted comment is the third line (index 2); the content is unchanged, so the refusal
    // must come from the comment's own signature.
    EXPECT_EQ(verify(with_line(sig, 2, "trusted comment: norvel 9.9.9"), k, content_),
              std::unexpected(std::string("the trusted comment's signature does not match")));

    // A prehashed signature relabelled as the legacy form, and the other way round.
    auto relabel = [](std::string line, char to) {
        auto raw = base64_decode(line).value();
        raw[1] = static_cast<std::uint8_t>(to);
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Standard padded base64: each 3 bytes make a 24-bit number read as four 6-bit indices;
        // bytes past the end count as zero and their characters become '=', so 2 last bytes give
        // three characters and one '='.
        for (std::size_t i = 0; i < raw.size(); i += 3) {
            std::uint32_t n = raw[i] << 16 | (i + 1 < raw.size() ? raw[i + 1] << 8 : 0) |
                              (i + 2 < raw.size() ? raw[i + 2] : 0);
            out += alphabet[n >> 18 & 63];
            out += alphabet[n >> 12 & 63];
            out += i + 1 < raw.size() ? alphabet[n >> 6 & 63] : '=';
            out += i + 2 < raw.size() ? alphabet[n & 63] : '=';
        }
        return out;
    };
    // Neither form's signature may be accepted when checked as the other form.
    EXPECT_FALSE(verify(with_line(sig, 1, relabel(line_of(sig, 1), 'd')), k, content_));
    std::string legacy = signature_text("legacy.minisig");
    EXPECT_FALSE(verify(with_line(legacy, 1, relabel(line_of(legacy, 1), 'D')), k, content_));
}

TEST_F(MinisignTest, MalformedFilesAreRefusedWithAReason) {
    std::string sig = signature_text();
    std::string pub = norvel::test::read_text(dir_ / "a.pub");
    std::string line1 = line_of(sig, 1);
    const std::string signatures[] = {
        "",
        "untrusted comment: x\n",
        with_line(sig, 0, "comment: x"),
        with_line(sig, 2, "comment: x"),
        with_line(sig, 1, line1.substr(0, line1.size() - 4)),  // 71 bytes
        with_line(sig, 1, line1.substr(0, 20) + "*" + line1.substr(21)),
        with_line(sig, 3, "AAAA"),
        sig + "untrusted comment: one line too many\n",
    };
    for (const auto& text : signatures) {
        SCOPED_TRACE(text);
        auto r = parse_minisign_signature(text);
        ASSERT_FALSE(r);
        // Every refusal starts with the same prefix, with the reason after it.
        EXPECT_TRUE(r.error().starts_with("not a minisign signature: ")) << r.error();
    }
    // In order: empty text; the comment line alone; a key line missing its first 4 characters; a
    // key line whose first 3 characters are changed; two keys back to back.
    const std::string keys[] = {
        "",
        line_of(pub, 0) + "\n",
        with_line(pub, 1, line_of(pub, 1).substr(4)),
        with_line(pub, 1, "RUQ" + line_of(pub, 1).substr(3)),  // "ED" is no key
        pub + pub,
    };
    for (const auto& text : keys) {
        SCOPED_TRACE(text);
        auto r = parse_minisign_public_key(text);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("not a minisign public key: ")) << r.error();
    }
    // The key line alone is a key.
    EXPECT_TRUE(parse_minisign_public_key(line_of(pub, 1)));
}

// Strict means padding to a multiple of four is required, '=' appears only at the end and at most
// twice, and no whitespace or line end is allowed.
TEST(Base64, DecodesStrictStandardBase64) {
    struct Case {
        std::string_view text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", ""},     {"TQ==", "M"},    {"TWE=", "Ma"}, {"TWFu", "Man"}, {"TWFuTQ==", "ManM"}, {"TQ=", {}},
        {"T===", {}}, {"TQ==TWFu", {}}, {"TW=u", {}},   {"TW u", {}},    {"TWFu\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = base64_decode(c.text);
        if (!c.decoded) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        // The decoded bytes are compared as text.
        EXPECT_EQ(std::string(r->begin(), r->end()), *c.decoded);
    }
}
