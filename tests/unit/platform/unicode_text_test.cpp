#include <gtest/gtest.h>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <vector>

#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"

using namespace norvel::platform;

TEST(UnicodeText, DefaultLowerCaseOfWholeStrings) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Project PLAN", "project plan"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},      // ΟΔΟΣ: final sigma
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 X", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 x"},  // ... before a space
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                      // ΣΑ: not final
        {"\xCE\xA3", "\xCF\x83"},                                                      // Σ alone
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                       // İ: i + combining dot
        {"ISTANBUL", "istanbul"},                                                      // no Turkish rule
        {"\xE1\xBA\x9E", "\xC3\x9F"},                                                  // ẞ -> ß
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                                    // ÉTÉ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                              // fullwidth A
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

TEST(UnicodeText, LowerCaseSourceRange) {
    // "İx": lower-cased "i" U+0307 "x"; the "x" at bytes 3..4 comes from bytes 2..3.
    std::string text = "\xC4\xB0x";
    EXPECT_EQ(lower_case_source(text, 3, 4), (std::pair<std::size_t, std::size_t>{2, 3}));
    // Part of the two-character form of İ maps to the whole İ.
    EXPECT_EQ(lower_case_source(text, 0, 1), (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ(lower_case_source(text, 1, 4), (std::pair<std::size_t, std::size_t>{0, 3}));
    EXPECT_EQ(lower_case_source("ABC def", 4, 7), (std::pair<std::size_t, std::size_t>{4, 7}));
    // Unchanged text after changed characters keeps its own offsets.
    std::string mixed = "\xC3\x89t\xC3\xA9 plan";  // Été plan
    EXPECT_EQ(lower_case_source(mixed, 6, 10), (std::pair<std::size_t, std::size_t>{6, 10}));
}

TEST(UnicodeText, WhiteSpaceTrimming) {
    EXPECT_EQ(trim_white_space(" \t\r\n\v\f x y \xC2\xA0"), "x y");
    EXPECT_EQ(trim_white_space("\xE3\x80\x80word\xE2\x80\xA8\xC2\x85"), "word");  // U+3000, U+2028, U+0085
    EXPECT_EQ(trim_white_space("\xE2\x80\x8Bword\xEF\xBB\xBF"), "\xE2\x80\x8Bword\xEF\xBB\xBF");  // ZWSP and BOM stay
    EXPECT_EQ(trim_start_white_space("  a "), "a ");
    EXPECT_EQ(trim_end_white_space("  a \xE2\x80\x83"), "  a");
    EXPECT_EQ(trim_white_space(" \xE2\x80\x83 "), "");
}

TEST(UnicodeText, SplitAtKeepsEveryPart) {
    using V = std::vector<std::string_view>;
    const struct {
        const char* text;
        V parts;
    } cases[] = {
        {"Ctrl+Alt+N", {"Ctrl", "Alt", "N"}},
        {"a++b", {"a", "", "b"}},
        {"+", {"", ""}},
        {"", {""}},
        {"é+ü", {"é", "ü"}},
        {"x", {"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_at(c.text, '+'), c.parts) << c.text;
}

TEST(UnicodeText, FirstCharsAndBoundaries) {
    EXPECT_EQ(first_chars("\xC3\xA9t\xC3\xA9!", 3), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    EXPECT_EQ(floor_char_boundary("a\xE2\x82\xAC", 3), 1u);
    EXPECT_EQ(floor_char_boundary("a\xE2\x82\xAC", 9), 4u);
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_EQ(utf8_lossy("a\xE2\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(Utf8, DecodesOneCharacterOrItsMaximalInvalidPart) {
    const struct {
        const char* in;
        char32_t value;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"A\xC3\xA9", U'A', 1, true},
        {"\xC3\xA9z", U'\u00E9', 2, true},
        {"\xE2\x82\xAC", U'\u20AC', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
        {"\xE2\x82z", U'\uFFFD', 2, false},         // cut short: the lead and its one follower
        {"\xC0\x80", U'\uFFFD', 1, false},          // overlong
        {"\xED\xA0\x80", U'\uFFFD', 1, false},      // surrogate
        {"\xF4\x90\x80\x80", U'\uFFFD', 1, false},  // above U+10FFFF
        {"\x80x", U'\uFFFD', 1, false},             // a follower alone
        {"\xFF", U'\uFFFD', 1, false},
    };
    for (const auto& c : cases) {
        Utf8Char ch = decode_utf8(c.in);
        EXPECT_EQ(ch.value, c.value) << c.in;
        EXPECT_EQ(ch.length, c.length) << c.in;
        EXPECT_EQ(ch.valid, c.valid) << c.in;
    }
}

// The in-place search agrees with searching the lowered copy, at every offset and across the
// sixteen-byte steps, for matches, near misses and letters next to the bytes that OR-ing 0x20
// would confuse with them ('@' and '`', '[' and '{').
TEST(UnicodeText, FindInAsciiLowerAgreesWithTheLoweredCopy) {
    const std::string alphabet = "aAbBkK@`[{ z";
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        std::string text(next() % 70, ' ');
        for (char& c : text) c = alphabet[(next() >> 8) % alphabet.size()];
        std::string needle(1 + next() % 4, ' ');
        for (char& c : needle) c = lower_case(std::string(1, alphabet[(next() >> 8) % alphabet.size()]))[0];
        ASSERT_EQ(find_in_ascii_lower(text, needle), lower_case(text).find(needle)) << text << " / " << needle;
    }
    EXPECT_EQ(find_in_ascii_lower("", "a"), std::string_view::npos);
    EXPECT_EQ(find_in_ascii_lower(std::string(40, 'x') + "Plan", "plan"), 40u);
    EXPECT_EQ(find_in_ascii_lower("PLAN", "pla\xC3\xA9"), std::string_view::npos);
}

// A needle whose ends match at almost every position (a run of "a" around one "b", in a text of
// "a" and "A"): found where the lowered copy has it, before and after the search gives up
// comparing in place, and not found when the text ends too soon after the "b".
TEST(UnicodeText, FindInAsciiLowerWithEndsThatMatchEverywhere) {
    const std::string needle = std::string(1000, 'a') + "b" + std::string(1000, 'a');
    const std::size_t n = 300'000;
    const struct {
        std::size_t b_at;  // where the text holds "B"; n for nowhere
        std::size_t found;
    } cases[] = {
        {n, std::string_view::npos},
        {1100, 100},
        {200'000, 199'000},
        {n - 1001, n - 2001},
        {n - 1000, std::string_view::npos},
        {999, std::string_view::npos},
    };
    for (const auto& c : cases) {
        std::string text(n, 'a');
        for (std::size_t i = 1; i < n; i += 2) text[i] = 'A';
        if (c.b_at < n) text[c.b_at] = 'B';
        EXPECT_EQ(find_in_ascii_lower(text, needle), c.found) << c.b_at;
    }
}

// Mixed texts are lower-cased stretch by stretch; the result is ICU's mapping of the whole text,
// final sigmas across apostrophes, full stops and colons, combining marks and expansions included.
TEST(UnicodeText, MixedTextsLowerCaseAsTheWholeText) {
    const std::vector<std::string> pieces = {
        "A",        "a",
        "z",        " ",
        "'",        ".",
        ":",        "^",
        "`",        "-",
        "1",        "\n",
        "\xCE\xA3", "\xCF\x83",
        "\xCE\x91",                  // Σ σ Α
        "\xC4\xB0", "\xE2\x84\xAA",  // İ, Kelvin sign
        "\xC3\x9F", "\xE1\xBA\x9E",  // ß ẞ
        "\xCC\x81", "\xC3\x89",
        "\xC2\xAD",  // combining acute, É, soft hyphen
    };
    auto whole = [](const std::string& s) {
        std::string out;
        icu::StringByteSink<std::string> sink(&out);
        UErrorCode err = U_ZERO_ERROR;
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                                  err);
        return out;
    };
    std::uint32_t seed = 11;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (std::uint32_t k = next() % 12; k > 0; --k) text += pieces[(next() >> 8) % pieces.size()];
        ASSERT_EQ(lower_case(text), whole(text)) << text;
    }
}
