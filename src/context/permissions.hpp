#pragma once
// Permission tables of the host services, resolved per window group when the program is built,
// and the decision the web-view shell makes for every command a page sends.
//
// Command naming: a host-service operation is "<service>.<operation>", for example
// "window.set_focus", "dialog.message", "global-shortcut.register"; the services are app,
// event, image, menu, path, resources, tray, webview, window (the core services) and dialog,
// notification, process, shell, updater, global-shortcut, engagement. The host's version query
// is "app.host_version". A name without a "." is one of the program's own commands (those of
// the dispatcher, e.g. "vault_read"), except CHANNEL_FETCH_COMMAND, the bridge's internal fetch
// of channel data, which is never looked up.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvel::context {

inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "__channel.fetch";

// Which pages a grant applies to. Every grant of this program is for its own pages; a grant for
// a remote address pattern would need a pattern here, and the program has none.
enum class GrantOrigin { local };

struct GrantEntry {
    GrantOrigin origin = GrantOrigin::local;
    std::span<const std::string_view> window_labels;   // wildcard patterns ("*" = any run)
    std::span<const std::string_view> webview_labels;  // always empty here
    std::optional<int> scope;                          // a number in the scope table
};

// Keyed by command ("<service>.<operation>"); each value lists one entry per permission of
// a group that allows the operation.
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};
using ScopeTable = std::map<int, Scope>;

struct PermissionTables {
    GrantTable grants;
    GrantTable denies;  // consulted first; empty
    ScopeTable scopes;  // scope 1: the sidecar programs that shell execute may run
};

PermissionTables build_permission_tables();

// "<service>.<operation>"
std::string service_command(std::string_view service, std::string_view operation);

// A "<service>.<operation>" name split at its first "."; nullopt for the program's own commands.
struct ServiceOperationName {
    std::string_view service;
    std::string_view operation;
};
std::optional<ServiceOperationName> split_service_operation(std::string_view command);

// Whole-label, case-sensitive wildcard match; "*" stands for any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// True for the pages the program serves itself (the page origin, see asset_table.hpp).
bool is_local_origin(std::string_view page_uri);

// Decides one request. nullopt: refused (answer the page with acl_refusal(command)). Otherwise
// allowed, with the grant entries that matched (none for the program's own commands from a local
// page and for the channel fetch), which travel with the request to the service.
std::optional<std::vector<const GrantEntry*>> decide(const PermissionTables& tables, std::string_view command,
                                                     std::string_view window_label, bool local_origin,
                                                     std::string_view webview_label = {});

// "Command {} not allowed by ACL" with the command name as the page sent it.
std::string acl_refusal(std::string_view command);

// The shell service's link pattern for `open`: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+", with
// \w the Unicode word characters and "." any character but a line feed.
bool link_allowed(std::string_view target);

// The shell service's scope check for `execute`: `program` is a sidecar named in an allow entry
// of a matched grant's scope (and in no deny entry).
bool execute_allowed(const PermissionTables& tables, std::span<const GrantEntry* const> grants,
                     std::string_view program);

}  // namespace norvel::context
