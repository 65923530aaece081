/*
 * Decides whether a page's command may run and which grant entries back it. decide checks the deny
 * table first and then the grant table, keeping entries whose origin matches and whose window or
 * web-view label patterns match the caller. The entries it returns are what execute_allowed later
 * reads to find the scopes for a shell execute. is_local_origin supplies decide's origin flag, and
 * acl_refusal is the text for a refused request.
 */
#include <fmt/format.h>

#include "context/asset_table.hpp"
#include "context/permissions.hpp"

namespace norvel::context {

namespace {

bool any_matches(std::span<const std::string_view> patterns, std::string_view label) {
    for (std::string_view p : patterns)
        if (label_matches(p, label)) return true;
    return false;
}

// The entries of `table` for the command whose origin and labels match the caller.
std::vector<const GrantEntry*> matching(const GrantTable& table, std::string_view command,
                                        std::string_view window_label, std::string_view webview_label,
                                        bool local_origin) {
    std::vector<const GrantEntry*> out;
    auto it = table.find(command);
    if (it == table.end()) return out;
    for (const GrantEntry& e : it->second) {
        // Every entry is local, so for a remote page this skips all of them and the command finds
        // no grant.
        if ((e.origin == GrantOrigin::local) != local_origin) continue;
        if (any_matches(e.webview_labels, webview_label) || any_matches(e.window_labels, window_label))
            out.push_back(&e);
    }
    return out;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
    // Greedy matching with a single backtrack point: the last "*" seen.
    std::size_t p = 0, l = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    // Example: pattern "main" against label "main-2" stops with the label unfinished and no star,
    // so it fails. Pattern "main-*" matches "main-" literally and the star takes the "2".
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_local_origin(std::string_view page_uri) {
    if (!page_uri.starts_with(PAGE_ORIGIN)) return false;
    std::string_view rest = page_uri.substr(PAGE_ORIGIN.size());
    // Only "/", "?", "#" or the end may follow the origin, so an address that merely continues the
    // host name is not local.
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::optional<std::vector<const GrantEntry*>> decide(const PermissionTables& tables, std::string_view command,
                                                     std::string_view window_label, bool local_origin,
                                                     std::string_view webview_label) {
    // The channel fetch is allowed before any lookup, although its name contains a ".".
    if (command == CHANNEL_FETCH_COMMAND) return std::vector<const GrantEntry*>{};
    // The program's own commands have no table: local pages pass straight to the dispatcher, and
    // remote pages find no grant below.
    if (!split_service_operation(command) && local_origin) return std::vector<const GrantEntry*>{};
    if (!matching(tables.denies, command, window_label, webview_label, local_origin).empty()) return std::nullopt;
    std::vector<const GrantEntry*> granted = matching(tables.grants, command, window_label, webview_label,
                                                      local_origin);
    if (granted.empty()) return std::nullopt;
    return granted;
}

std::string acl_refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

bool execute_allowed(const PermissionTables& tables, std::span<const GrantEntry* const> grants,
                     std::string_view program) {
    // flag is true only for a key holding the boolean true; a missing key or another type counts
    // as false.
    auto flag = [](const nlohmann::json& v, const char* key) {
        auto it = v.find(key);
        return it != v.end() && it->is_boolean() && it->get<bool>();
    };
    auto names = [&](const nlohmann::json& v) {
        if (!v.is_object() || !flag(v, "sidecar")) return false;
        auto name = v.find("name");
        return name != v.end() && name->is_string() && name->get_ref<const std::string&>() == program;
    };
    bool allowed = false;
    for (const GrantEntry* g : grants) {
        if (!g->scope) continue;
        auto it = tables.scopes.find(*g->scope);
        if (it == tables.scopes.end()) continue;
        // A deny entry naming the program refuses at once, whatever other matched grants allow.
        for (const nlohmann::json& v : it->second.deny)
            if (names(v)) return false;
        // An allow entry counts only when it also permits arguments. For example, "binaries/typst"
        // matches the scope-1 entry built with args true.
        for (const nlohmann::json& v : it->second.allow)
            if (names(v) && flag(v, "args")) allowed = true;
    }
    return allowed;
}

}  // namespace norvel::context
