#pragma once
// Semantic versions ("MAJOR.MINOR.PATCH[-PRE][+BUILD]") as the package information carries them.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace norvel::context {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // dot-separated identifiers, empty when there are none
    std::string build;        // build metadata, empty when there is none

    // Precedence of semantic versioning; build metadata only breaks ties, so that equality stays
    // plain equality of the parts.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

// Parses the strict form: no leading zeros, no "v" prefix, no surrounding space.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace norvel::context
