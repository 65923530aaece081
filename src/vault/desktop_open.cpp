/*
 * Opens vault files and reveals vault folders through the desktop's default opener, xdg-open,
 * whose exit status decides success. open_vault_file checks the path against the vault and
 * resolves it. When the extension is on the denied list or the file is a regular file with an
 * execute bit, it opens the containing folder instead. reveal_vault_folder opens a resolved folder
 * directly. The two commands hand this work to host::json_answer as a closure answering null on
 * success or the failure text.
 */
#include "vault/desktop_open.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "host/api/app.hpp"
#include "host/api/command.hpp"
#include "platform/attached_run.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

// Compared against the lowercased extension, so case does not matter; only the text after the last
// dot counts, so "notes.tar.sh" matches "sh".
constexpr std::array<std::string_view, 34> DENIED_EXTENSIONS = {
    "sh",     "app",     "zsh",     "ksh",      "csh",      "exe",      "com",         "bat",   "cmd",
    "ps1",    "vbs",     "vbe",     "wsf",      "wsh",      "hta",      "msi",         "msp",   "run",
    "jar",    "pkg",     "dmg",     "tool",     "bash",     "fish",     "scpt",        "scptd", "action",
    "bundle", "command", "desktop", "terminal", "workflow", "appimage", "applescript",
};

// A path whose status cannot be read counts as not regular, so the opener gets the path itself.
bool is_regular_file(const std::string& path) {
    auto st = platform::status(path);
    return st && S_ISREG(st->st_mode);
}

}  // namespace

std::optional<std::string> lowercase_extension(std::string_view path) {
    // A path with no last entry name gives the empty name and so no extension.
    std::string_view name = platform::last_entry_name(path).value_or("");
    std::size_t dot = name.rfind('.');
    // A dot at position 0 is a leading-dot name such as ".bashrc", which has no extension here;
    // "a." gives the empty extension, which no row matches.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    // Invalid UTF-8 gives no extension, so the list cannot deny it, but the execute-bit check in
    // open_vault_file still applies.
    if (!platform::is_valid_utf8(ext)) return std::nullopt;
    // Only ASCII letters are lowered: "SH" becomes "sh", and other bytes stay as they are.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool is_denied_extension(std::string_view extension) {
    return std::find(DENIED_EXTENSIONS.begin(), DENIED_EXTENSIONS.end(), extension) != DENIED_EXTENSIONS.end();
}

std::expected<void, std::string> launch_default_opener(const std::string& path, bool containing_folder) {
    std::string target = path;
    // A directory or an unreadable path is passed on as it is even when the containing folder is
    // asked for.
    if (containing_folder && is_regular_file(path)) {
        std::string parent = platform::parent_path(path);
        // An empty parent leaves the file itself as the target.
        if (!parent.empty()) target = std::move(parent);
    }
    auto run = platform::run_attached("xdg-open", {target});
    if (!run) return std::unexpected("open failed: " + run.error().text);
    // A nonzero exit of the opener is a failure with no further detail.
    if (!run->success()) return std::unexpected(std::string("open failed"));
    return {};
}

std::expected<void, std::string> open_vault_file(const std::string& vault, const std::string& path) {
    auto joined = guard_vault_path(vault, path);
    if (!joined) return std::unexpected(std::move(joined).error());
    // Resolved after the guard so that links are followed and the checks below see the file that
    // will actually be opened.
    auto canonical = platform::canonical(*joined);
    if (!canonical) return std::unexpected("file unavailable: " + canonical.error().text());

    bool folder_instead = false;
    if (auto ext = lowercase_extension(*canonical); ext && is_denied_extension(*ext)) {
        folder_instead = true;
    } else if (auto st = platform::status(*canonical); st && S_ISREG(st->st_mode) && (st->st_mode & 0111)) {
        folder_instead = true;
    }
    return launch_default_opener(*canonical, folder_instead);
}

std::expected<void, std::string> reveal_vault_folder(const std::string& vault) {
    auto canonical = platform::canonical(vault);
    if (!canonical) return std::unexpected("folder unavailable: " + canonical.error().text());
    if (!platform::is_directory(*canonical)) return std::unexpected(std::string("not a folder"));
    return launch_default_opener(*canonical, true);
}

namespace {

// Turns a done-or-failed result into the JSON text null, the form json_answer expects.
std::expected<std::string, std::string> as_null(std::expected<void, std::string> done) {
    if (!done) return std::unexpected(std::move(done).error());
    return std::string("null");
}

}  // namespace

host::Answer vault_open(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(path, args.string("path"));
    // The arguments are moved into the closure, so the closure owns its copies of both strings.
    return host::json_answer(call, "open task failed: ", [vault = std::move(vault), path = std::move(path)] {
        return as_null(open_vault_file(vault, path));
    });
}

host::Answer vault_reveal(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    return host::json_answer(
        call, "reveal task failed: ", [vault = std::move(vault)] { return as_null(reveal_vault_folder(vault)); });
}

}  // namespace norvel::vault
