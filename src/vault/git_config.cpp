/*
 * Reads a NUL-separated configuration listing into scope, key and optional value, and writes
 * settings back as configuration file text. When writing, a header is opened for each run of
 * settings that share a section. Every subsection and value is quoted with the escapes the git
 * parser needs, and keys that cannot be expressed are skipped.
 */
#include "vault/git_config.hpp"

namespace norvel::vault {

std::vector<ConfigSetting> parse_config_listing(std::string_view listing) {
    std::vector<ConfigSetting> settings;
    // "<scope>" NUL "<key>" ["\n" "<value>"] NUL, for each setting.
    while (!listing.empty()) {
        const auto scope_end = listing.find('\0');
        // A listing cut short after a scope or a key drops that last setting and ends the parse.
        if (scope_end == std::string_view::npos) break;
        const auto entry_end = listing.find('\0', scope_end + 1);
        if (entry_end == std::string_view::npos) break;
        const std::string_view entry = listing.substr(scope_end + 1, entry_end - scope_end - 1);
        const auto newline = entry.find('\n');
        // A key with no newline keeps no value, which is not the same as an empty value.
        ConfigSetting setting{std::string(listing.substr(0, scope_end)), std::string(entry.substr(0, newline)), {}};
        if (newline != std::string_view::npos) setting.value = std::string(entry.substr(newline + 1));
        settings.push_back(std::move(setting));
        listing.remove_prefix(entry_end + 1);
    }
    return settings;
}

namespace {

// The characters git's configuration parser takes literally only after a backslash: inside
// quotes, `escaped` stands for `raw`.
struct Escape {
    char raw;
    char escaped;
};
constexpr Escape VALUE_ESCAPES[] = {{'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\t', 't'}, {'\b', 'b'}};
constexpr Escape SUBSECTION_ESCAPES[] = {{'\\', '\\'}, {'"', '"'}};

void append_quoted(std::string& text, std::string_view raw, std::span<const Escape> escapes) {
    text += '"';
    for (const char c : raw) {
        char escaped = 0;
        // Every escape is checked for each character; a character matching none is copied as it
        // is.
        for (const auto& e : escapes) escaped = e.raw == c ? e.escaped : escaped;
        if (escaped) {
            text += '\\';
            text += escaped;
        } else {
            text += c;
        }
    }
    text += '"';
}

}  // namespace

std::string config_file_text(std::span<const ConfigSetting> settings) {
    std::string text;
    std::string_view header;  // "section" or "section.subsection" of the last header written
    bool any_header = false;
    for (const auto& setting : settings) {
        const std::string_view key = setting.key;
        const auto first_dot = key.find('.'), last_dot = key.rfind('.');
        // Section and variable names hold no dot; a subsection holds anything but a line end.
        if (first_dot == std::string_view::npos || first_dot == 0 || last_dot + 1 == key.size()) continue;
        const std::string_view section = key.substr(0, last_dot);
        if (section.find('\n') != std::string_view::npos) continue;
        // A header is written whenever the section changes, so "a.x", "b.y", "a.z" gives two [a]
        // headers; settings are never regrouped.
        if (!any_header || section != header) {
            text += '[';
            text += key.substr(0, first_dot);
            // For "remote.origin.url" the header is [remote "origin"] and the variable is url.
            if (last_dot != first_dot) {
                text += ' ';
                append_quoted(text, key.substr(first_dot + 1, last_dot - first_dot - 1), SUBSECTION_ESCAPES);
            }
            text += "]\n";
            header = section;
            any_header = true;
        }
        text += '\t';
        text += key.substr(last_dot + 1);
        // A setting without a value is written as the bare name.
        if (setting.value) {
            text += " = ";
            append_quoted(text, *setting.value, VALUE_ESCAPES);
        }
        text += '\n';
    }
    return text;
}

}  // namespace norvel::vault
