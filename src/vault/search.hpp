#pragma once
// Full-text search of one vault without an index: the listing's files that are not ignored and
// not larger than 2 MiB are read as UTF-8 text (each under its name on disk, which its answered
// path changes where the name holds a "\"), in the listing's order (newest first), and the
// first 50 whose display title or text contains the query (trimmed, both sides lower-cased with
// the Unicode default mapping, then compared as bytes) are the hits. Files are read by several
// threads at once; the answer is the same as reading them one after the other.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/call.hpp"

namespace norvel::vault {

struct VaultSearchHit {
    std::string path;     // as the listing gives it
    std::string title;    // the display title
    std::string snippet;  // empty when the title matched; else the text around the first match
};

inline constexpr std::size_t SEARCH_MAX_HITS = 50;
inline constexpr std::uint64_t SEARCH_MAX_FILE_BYTES = 2'097'152;

// Errors: "vault is not a directory: " + vault, or the listing's error text.
std::expected<std::vector<VaultSearchHit>, std::string> search_vault(const std::string& vault, std::string_view query);

// The display title of a note's text: the first heading in the first 40 lines after any front
// matter, else the front matter's "title:", else the file name's stem, else "Untitled".
std::string display_title(std::string_view text, std::string_view file_name);

// [{"path":...,"title":...,"snippet":...},...], compact.
std::string search_hits_json(const std::vector<VaultSearchHit>& hits);

// `vault_search` (arguments `vault`, `query`): the hits' JSON, searched on the blocking pool.
host::Answer vault_search(host::Call& call);

}  // namespace norvel::vault
