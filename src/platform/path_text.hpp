#pragma once
// Paths as "/"-separated byte strings, looked at without asking the file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::platform {

// The components of `path` as written: a leading "/" is a component of its own; empty parts and
// "." name nothing and are left out ("..", a backslash and everything else are kept as they are).
std::vector<std::string_view> path_components(std::string_view path);

// The last of those components when it names an entry; none for "", "/", "." or a path ending
// in "..".
std::optional<std::string_view> last_entry_name(std::string_view path);

// Whether any "/"-separated part of `path` is exactly "..": a backslash is part of a name, so
// "a\.." is one ordinary component.
bool has_parent_component(std::string_view path);

// Whether a canonical path equals or lies below a canonical folder, by whole components.
bool is_within(std::string_view canonical_folder, std::string_view canonical_path);

// `path` with every "\" byte turned into "/", the form in which paths reach the pages.
std::string with_forward_slashes(std::string_view path);

}  // namespace norvel::platform
