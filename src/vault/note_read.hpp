#pragma once
// Reading vault files for the pages: notes as text with their time, other files as bytes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/call.hpp"

namespace norvel::vault {

struct NoteText {
    std::string path;      // the vault-relative path exactly as received
    std::string markdown;  // the whole file, valid UTF-8
    std::uint64_t modified = 0;
};

std::expected<NoteText, std::string> read_note(std::string_view vault, std::string_view path);

// {"path":…,"markdown":…,"modified":…}
std::string to_json(const NoteText& note);

// The whole file's bytes, unchecked.
std::expected<std::vector<std::uint8_t>, std::string> read_vault_bytes(std::string_view vault, std::string_view path);

host::Answer vault_read(host::Call& call);
host::Answer vault_read_bytes(host::Call& call);

}  // namespace norvel::vault
