#include "platform/unicode_text.hpp"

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

void ascii_lower(std::string_view text, std::string& out) {
    out.resize(text.size());
    const char* in = text.data();
    char* o = out.data();
    std::size_t i = 0, n = text.size();
#ifdef __SSE2__
    // Sixteen bytes at a time: 'A'..'Z' shifted to the bottom of the signed range are the only
    // bytes below -128 + 26.
    const __m128i shift = _mm_set1_epi8(static_cast<char>('A' + 128));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i bit = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i upper = _mm_cmplt_epi8(_mm_sub_epi8(v, shift), limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_or_si128(v, _mm_and_si128(upper, bit)));
    }
#endif
    for (; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        o[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
}

// Root locale: the default mapping, without Turkish or Lithuanian rules.
constexpr const char* kRoot = "";

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

void lower_case(std::string_view text, std::string& out) {
    if (is_ascii(text)) {
        ascii_lower(text, out);
        return;
    }
    out.clear();
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode err = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower(kRoot, 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, err);
    if (U_FAILURE(err)) ascii_lower(text, out);  // only for texts beyond ICU's 2 GiB limit
}

std::string lower_case(std::string_view text) {
    std::string out;
    lower_case(text, out);
    return out;
}

std::pair<std::size_t, std::size_t> lower_case_source(std::string_view text, std::size_t begin, std::size_t end) {
    if (is_ascii(text)) return {begin, end};
    std::string lowered;
    icu::StringByteSink<std::string> sink(&lowered);
    icu::Edits edits;
    UErrorCode err = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower(kRoot, 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              &edits, err);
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
