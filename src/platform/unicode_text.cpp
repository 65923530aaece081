#include "platform/unicode_text.hpp"

#include <cstring>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>

#include "platform/utf8.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace norvel::platform {

namespace {

char ascii_lower_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    return static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
}

#ifdef __SSE2__
// Sixteen bytes lower-cased at once: 'A'..'Z' shifted to the bottom of the signed range are the
// only bytes below -128 + 26.
__m128i ascii_lower_16(const char* in) {
    const __m128i shift = _mm_set1_epi8(static_cast<char>('A' + 128));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i bit = _mm_set1_epi8(0x20);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i upper = _mm_cmplt_epi8(_mm_sub_epi8(v, shift), limit);
    return _mm_or_si128(v, _mm_and_si128(upper, bit));
}
#endif

void ascii_lower_into(const char* in, std::size_t n, char* o) {
    std::size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), ascii_lower_16(in + i));
#endif
    for (; i < n; ++i) o[i] = ascii_lower_byte(in[i]);
}

void ascii_lower(std::string_view text, std::string& out) {
    out.resize(text.size());
    ascii_lower_into(text.data(), text.size(), out.data());
}

// An ASCII byte that is neither a letter (cased) nor case-ignorable (' . : ^ `): the one
// context-dependent mapping of the root locale, the final sigma, never looks across it.
bool ends_case_context(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;
    if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') return false;
    return u != '\'' && u != '.' && u != ':' && u != '^' && u != '`';
}

// Root locale: the default mapping, without Turkish or Lithuanian rules.
constexpr const char* ROOT = "";

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

void lower_case(std::string_view text, std::string& out) {
    if (is_ascii(text)) {
        ascii_lower(text, out);
        return;
    }
    // Only the words around characters outside ASCII go through ICU, each stretch reaching to the
    // ASCII bytes that end every context on both sides: its mapping depends on nothing outside
    // it. The rest is lowered as ASCII.
    out.clear();
    out.reserve(text.size() + text.size() / 8);
    const std::size_t n = text.size();
    auto append_ascii = [&](std::size_t from, std::size_t to) {
        std::size_t at = out.size();
        out.resize(at + (to - from));
        ascii_lower_into(text.data() + from, to - from, out.data() + at);
    };
    for (std::size_t pos = 0; pos < n;) {
        std::size_t wide = pos + ascii_prefix_length(text.substr(pos));
        if (wide == n) {
            append_ascii(pos, n);
            break;
        }
        std::size_t begin = wide, end = wide;
        while (begin > pos && !ends_case_context(text[begin - 1])) --begin;
        while (end < n && !ends_case_context(text[end])) ++end;
        append_ascii(pos, begin);
        std::string_view stretch = text.substr(begin, end - begin);
        icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(stretch.size()));
        UErrorCode err = U_ZERO_ERROR;
        icu::CaseMap::utf8ToLower(ROOT, 0, icu::StringPiece(stretch.data(), static_cast<int32_t>(stretch.size())), sink,
                                  nullptr, err);
        if (U_FAILURE(err)) append_ascii(begin, end);  // only for texts beyond ICU's 2 GiB limit
        pos = end;
    }
}

std::string lower_case(std::string_view text) {
    std::string out;
    lower_case(text, out);
    return out;
}

std::size_t find_in_ascii_lower(std::string_view text, std::string_view needle) {
    const std::size_t n = text.size(), m = needle.size();
    if (m == 0) return 0;
    if (m > n) return std::string_view::npos;
    const char* t = text.data();
    // Whole-needle comparisons stop once they have cost about the text's length: a needle whose
    // ends recur everywhere (a run of "a" around one "b", in a text of "a") would otherwise be
    // compared at nearly every position. The rest is then lowered and searched by memmem, whose
    // cost is linear in the text.
    std::size_t compared = 0;
    auto matches_at = [&](std::size_t at) {
        std::size_t k = 0;
        while (k < m && ascii_lower_byte(t[at + k]) == needle[k]) ++k;
        compared += k + 1;
        return k == m;
    };
    auto find_in_lowered_rest = [&](std::size_t from) {
        std::string rest;
        ascii_lower(text.substr(from), rest);
        const void* at = ::memmem(rest.data(), rest.size(), needle.data(), m);
        return at ? from + static_cast<std::size_t>(static_cast<const char*>(at) - rest.data())
                  : std::string_view::npos;
    };
    std::size_t i = 0;
#ifdef __SSE2__
    // Positions whose first and last bytes both fit, sixteen at a time; only those are compared whole.
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; i + m - 1 + 16 <= n; i += 16) {
        __m128i a = _mm_cmpeq_epi8(ascii_lower_16(t + i), first);
        __m128i b = _mm_cmpeq_epi8(ascii_lower_16(t + i + m - 1), last);
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b))); mask != 0;
             mask &= mask - 1) {
            std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (compared > n) return find_in_lowered_rest(at);
            if (matches_at(at)) return at;
        }
    }
#endif
    for (; i + m <= n; ++i) {
        if (ascii_lower_byte(t[i]) != needle.front()) continue;
        if (compared > n) return find_in_lowered_rest(i);
        if (matches_at(i)) return i;
    }
    return std::string_view::npos;
}

std::pair<std::size_t, std::size_t> lower_case_source(std::string_view text, std::size_t begin, std::size_t end) {
    if (is_ascii(text)) return {begin, end};
    std::string lowered;
    icu::StringByteSink<std::string> sink(&lowered);
    icu::Edits edits;
    UErrorCode err = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower(ROOT, 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, &edits,
                              err);
    if (U_FAILURE(err)) return {begin, end};
    std::size_t src_begin = 0, src_end = text.size();
    bool have_begin = false;
    auto it = edits.getFineIterator();
    while (it.next(err)) {
        std::size_t dst = static_cast<std::size_t>(it.destinationIndex());
        std::size_t src = static_cast<std::size_t>(it.sourceIndex());
        std::size_t dst_end = dst + static_cast<std::size_t>(it.newLength());
        if (!have_begin && begin < dst_end) {
            // Inside a changed character the range starts at that character; elsewhere bytes map 1:1.
            src_begin = it.hasChange() ? src : src + (begin - dst);
            have_begin = true;
        }
        if (have_begin && end <= dst_end) {
            src_end = it.hasChange() ? src + static_cast<std::size_t>(it.oldLength()) : src + (end - dst);
            break;
        }
    }
    return {src_begin, src_end};
}

std::string_view trim_start_white_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            ++i;
            continue;
        }
        Utf8Char ch = decode_utf8(s.substr(i));
        if (!ch.valid || !u_isUWhiteSpace(static_cast<UChar32>(ch.value))) return s.substr(i);
        i += ch.length;
    }
    return s.substr(i);
}

std::string_view trim_end_white_space(std::string_view s) {
    std::size_t i = s.size();
    while (i > 0) {
        unsigned char c = static_cast<unsigned char>(s[i - 1]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            --i;
            continue;
        }
        std::size_t at = i;
        // Back to the first byte of the last character (valid UTF-8 is expected).
        std::size_t lead = i - 1;
        while (lead > 0 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
        Utf8Char ch = decode_utf8(s.substr(lead));
        if (!ch.valid || lead + ch.length != at || !u_isUWhiteSpace(static_cast<UChar32>(ch.value)))
            return s.substr(0, at);
        i = lead;
    }
    return s.substr(0, i);
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        std::size_t next = text.find(separator, at);
        if (next == std::string_view::npos) {
            parts.push_back(text.substr(at));
            return parts;
        }
        parts.push_back(text.substr(at, next - at));
        at = next + 1;
    }
}

std::string_view trim_white_space(std::string_view s) { return trim_end_white_space(trim_start_white_space(s)); }

std::string_view first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    while (i < s.size() && count > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return s.substr(0, i);
}

}  // namespace norvel::platform
