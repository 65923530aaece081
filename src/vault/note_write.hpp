#pragma once
// Saving a note so that a save never overwrites a change made elsewhere unseen and never leaves
// a half-written note: the conflict test on the modification time, a temporary file beside the
// note flushed to disk, and one rename over the note.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/call.hpp"

namespace norvel::vault {

inline constexpr std::string_view TEMP_NOTE_SUFFIX = ".ntmp";
inline constexpr std::string_view CONFLICT_PREFIX = "conflict:";

// Gives the note's new modification time in milliseconds, or the error text; "conflict:" and the
// file's time when it changed after `expected_mtime`. On failure the note is as it was and no
// temporary file is left.
std::expected<std::uint64_t, std::string> write_note_checked(std::string_view vault, std::string_view path,
                                                             std::string_view markdown,
                                                             std::optional<std::uint64_t> expected_mtime);

// The outcome of a write in the form it crosses the bridge: the time as JSON number text, or the
// error text.
std::expected<std::string, std::string> mtime_result_for_ipc(const std::expected<std::uint64_t, std::string>& outcome);

host::Answer vault_write(host::Call& call);

}  // namespace norvel::vault
