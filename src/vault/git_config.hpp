#pragma once
// git's configuration as `git config -z --show-scope --list` gives it, and the text of a
// configuration file that git reads back as the same settings, in the same order.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::vault {

struct ConfigSetting {
    std::string scope;                 // "system", "global", "local", "worktree", "command", ...
    std::string key;                   // "section.key" or "section.subsection.key", as git names it
    std::optional<std::string> value;  // none for a key given without "=" (git's implicit true)
};

// The settings of a listing, in its order; a last entry cut short is left out.
std::vector<ConfigSetting> parse_config_listing(std::string_view listing);

// A configuration file that holds `settings` (their scopes aside) in their order. Every value is
// quoted, so that nothing in it is taken for a comment, an escape or the end of the line.
std::string config_file_text(std::span<const ConfigSetting> settings);

}  // namespace norvel::vault
