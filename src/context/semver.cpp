/*
 * Parses and orders semantic versions. parse_semver splits off build metadata at the first "+",
 * then the pre-release at the first "-" before it. It reads the three numbers with parse_number
 * and checks both suffixes with check_identifiers. operator<=> compares the numbers, then
 * pre-releases through compare_pre_release, then the build text. Parse errors come back as
 * messages quoting the whole input.
 */
#include "context/semver.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace norvel::context {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    // An empty part is not a number, so "1..2" fails as an invalid minor number rather than
    // reading as zero.
    return !s.empty();
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (!all_digits(part)) return std::unexpected(fmt::format("invalid {} number \"{}\"", what, part));
    if (part.size() > 1 && part[0] == '0')
        return std::unexpected(fmt::format("{} number \"{}\" has a leading zero", what, part));
    std::uint64_t v = 0;
    // Digits beyond the range of a 64-bit unsigned value make from_chars report an error, which
    // becomes "too large".
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || end != part.data() + part.size())
        return std::unexpected(fmt::format("{} number \"{}\" is too large", what, part));
    return v;
}

// Checks dot-separated identifiers; numeric ones in a pre-release may not have leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view s, bool pre_release) {
    std::string_view what = pre_release ? "pre-release" : "build metadata";
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return std::unexpected(fmt::format("empty {} identifier", what));
        for (char c : id)
            if (!is_ident_char(c)) return std::unexpected(fmt::format("invalid character in {} \"{}\"", what, s));
        // Build metadata may keep leading zeros. In a pre-release, "01" is refused while "0" and
        // "0a" pass.
        if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0')
            return std::unexpected(fmt::format("pre-release identifier \"{}\" has a leading zero", id));
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Compares pre-release identifiers: numeric ones numerically and below alphanumeric ones; a
// version without a pre-release ranks above every pre-release of it.
std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    // An empty string means no pre-release and ranks higher. With a empty and b not, true <=>
    // false gives greater, so 1.0.0 is above 1.0.0-rc.1.
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();
    std::vector<std::string_view> x = split_dots(a), y = split_dots(b);
    for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) {
        // When only one identifier is numeric it ranks lower, so "alpha.1" is below "alpha.beta".
        bool nx = all_digits(x[k]), ny = all_digits(y[k]);
        std::strong_ordering c = std::strong_ordering::equal;
        // Numeric identifiers have no leading zeros, so the shorter one is smaller and equal
        // lengths compare digit by digit: "2" is below "10".
        if (nx && ny) c = x[k].size() != y[k].size() ? x[k].size() <=> y[k].size() : x[k].compare(y[k]) <=> 0;
        else if (nx != ny) c = ny <=> nx;
        else c = x[k].compare(y[k]) <=> 0;
        if (c != 0) return c;
    }
    // When all shared identifiers are equal, the longer list ranks higher: "alpha" is below
    // "alpha.1".
    return x.size() <=> y.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (auto c = compare_pre_release(a.pre_release, b.pre_release); c != 0) return c;
    return a.build.compare(b.build) <=> 0;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return std::unexpected(fmt::format("invalid semantic version \"{}\": {}", text, why));
    };
    std::string_view core = text, pre, build;
    bool has_pre = false, has_build = false;
    // "+" is searched first so that a "-" inside build metadata, as in "1.0.0+build-7", is not
    // taken for a pre-release.
    if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (std::size_t minus = core.find('-'); minus != std::string_view::npos) {
        pre = core.substr(minus + 1);
        core = core.substr(0, minus);
        has_pre = true;
    }
    SemVer v;
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    static constexpr std::string_view names[3] = {"major", "minor", "patch"};
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        std::size_t dot = core.find('.', start);
        if ((k < 2) == (dot == std::string_view::npos)) return fail("expected MAJOR.MINOR.PATCH");
        std::string_view part = core.substr(start, k < 2 ? dot - start : std::string_view::npos);
        auto n = parse_number(part, names[k]);
        if (!n) return fail(n.error());
        *fields[k] = *n;
        start = dot + 1;
    }
    if (has_pre) {
        if (auto ok = check_identifiers(pre, true); !ok) return fail(ok.error());
        v.pre_release = pre;
    }
    if (has_build) {
        if (auto ok = check_identifiers(build, false); !ok) return fail(ok.error());
        v.build = build;
    }
    return v;
}

}  // namespace norvel::context
