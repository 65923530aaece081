/*
 * Scans UTF-8 byte strings in two steps: ascii_run skips ASCII bytes 32 or 8 at a time, and
 * sequence checks one multi-byte character against the Unicode well-formed ranges. Validation,
 * lossy repair and decoding alternate between them, taking an ASCII run and then one sequence
 * until the end.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace norvel::platform {

namespace {

// These are the top bits of eight bytes; a word is all ASCII when ANDing it with this gives zero.
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;

// Length of the ASCII run at the start of s.
std::size_t ascii_run(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i + 32 <= n) {
        std::uint64_t a, b, c, d;
        std::memcpy(&a, s + i, 8);
        std::memcpy(&b, s + i + 8, 8);
        std::memcpy(&c, s + i + 16, 8);
        std::memcpy(&d, s + i + 24, 8);
        // ORing four words lets one test clear 32 bytes. On a hit, the 8-byte and single-byte
        // loops find the exact non-ASCII byte.
        if ((a | b | c | d) & HIGH_BITS) break;
        i += 32;
    }
    while (i + 8 <= n) {
        std::uint64_t a;
        std::memcpy(&a, s + i, 8);
        if (a & HIGH_BITS) break;
        i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// Length of the valid sequence starting at s[0] (a byte >= 0x80), or 0 when it is not one;
// `bad` then receives the length of the maximal invalid subpart (at least 1).
std::size_t sequence(const unsigned char* s, std::size_t n, std::size_t& bad) {
    unsigned char c = s[0];
    std::size_t need;
    // Only the second byte's range varies: after E0 it starts at A0 (no overlong form), after ED
    // it ends at 9F (no surrogates), after F0 it starts at 90, and after F4 it ends at 8F (nothing
    // past U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        // Reading past the end gives 0, which fails the check, so a truncated sequence reports the
        // bytes present as bad; for example, E2 82 at the end gives bad = 2.
        unsigned char b = k < n ? s[k] : 0;
        bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            bad = k;
            return 0;
        }
    }
    return need;
}

}  // namespace

Utf8Char decode_utf8(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (p[0] < 0x80) return {p[0], 1, true};
    std::size_t bad = 0, len = sequence(p, s.size(), bad);
    if (len == 0) return {U'\uFFFD', bad, false};
    // 0x7F >> len masks the lead byte's payload: 5 bits for 2 bytes, 4 for 3 and 3 for 4.
    char32_t v = p[0] & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (p[k] & 0x3F);
    return {v, len, true};
}

std::size_t ascii_prefix_length(std::string_view s) {
    return ascii_run(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

bool is_ascii(std::string_view s) {
    return ascii_run(reinterpret_cast<const unsigned char*>(s.data()), s.size()) == s.size();
}

bool is_valid_utf8(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        i += ascii_run(p + i, n - i);
        if (i == n) break;
        std::size_t bad, len = sequence(p + i, n - i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        std::size_t run = ascii_run(p + i, n - i);
        out.append(s.data() + i, run);
        i += run;
        if (i == n) break;
        std::size_t bad, len = sequence(p + i, n - i, bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    return out;
}

std::size_t floor_char_boundary(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace norvel::platform
