/*
 * Tests the permission tables from build_permission_tables and decide, which answers whether a
 * window label may run a command. decide returns an optional list of matching grant entries: no
 * value means refused, and an empty list means a command passed without lookup. The tests cover
 * the "main"/"main-*" and "capture" groups, the counts of their operations, deny-before-grant
 * order and the refusal text. They also cover label wildcards, the local-origin check, and the
 * shell scope that limits execute to two sidecars and links to a pattern.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/permissions.hpp"

namespace norvel::context {
namespace {

// Built once and shared. The deny test copies its own tables because it changes them.
const PermissionTables& tables() {
    static const PermissionTables t = build_permission_tables();
    return t;
}

// Any value, even an empty entry list, counts as allowed. local defaults to true because non-local
// pages are refused everything.
bool allowed(std::string_view label, std::string_view command, bool local = true) {
    return decide(tables(), command, label, local).has_value();
}

// Gives the command text under which the tables key a service operation; every test spells service
// operations through it.
std::string op(std::string_view service, std::string_view operation) { return service_command(service, operation); }

struct Case {
    std::string_view label;
    std::string service, operation;
    bool allowed;
};

// "main" and "main-" followed by anything share one grant set, while look-alikes (no dash, other
// case, a trailing space, empty) get nothing. "capture" matches only itself. An operation that no
// table lists, such as dialog confirm, is refused even to main.
TEST(Permissions, WindowGroupsGetTheirOperations) {
    const std::vector<Case> cases = {
        // Main windows.
        {"main", "window", "set_focus", true},
        {"main", "window", "start_dragging", true},
        {"main", "window", "close", true},
        {"main", "window", "destroy", false},
        {"main", "window", "set_title", false},
        {"main", "window", "create", false},
        {"main", "window", "title", true},
        {"main", "event", "listen", true},
        {"main", "app", "host_version", true},
        {"main", "app", "exit", false},
        {"main", "dialog", "message", true},
        {"main", "dialog", "open", true},
        {"main", "dialog", "save", true},
        {"main", "dialog", "confirm", false},  // the confirm prompt: the service has no such operation
        {"main", "notification", "notify", true},
        {"main", "notification", "request_permission", true},
        {"main", "process", "restart", true},
        {"main", "process", "exit", false},
        {"main", "updater", "check", true},
        {"main", "updater", "download_and_install", true},
        {"main", "shell", "open", true},
        {"main", "shell", "execute", true},
        {"main", "shell", "spawn", false},
        {"main", "shell", "kill", false},
        {"main", "shell", "stdin_write", false},
        {"main", "webview", "create_webview_window", false},
        {"main", "engagement", "request_review", false},
        // Further main windows, and labels that only look like one.
        {"main-1", "window", "set_focus", true},
        {"main-42", "notification", "notify", true},
        {"main-", "updater", "check", true},
        {"main-x", "dialog", "message", true},
        {"main1", "window", "set_focus", false},
        {"main1", "event", "listen", false},
        {"Main", "window", "title", false},
        {"MAIN-1", "window", "set_focus", false},
        {"xmain", "event", "listen", false},
        {"main ", "event", "listen", false},
        {"", "event", "listen", false},
        // The quick-capture window.
        {"capture", "window", "destroy", true},
        {"capture", "window", "start_dragging", true},
        {"capture", "window", "close", true},
        {"capture", "window", "set_focus", false},
        {"capture", "event", "emit", true},
        {"capture", "tray", "set_icon", true},
        {"capture", "notification", "notify", false},
        {"capture", "dialog", "message", false},
        {"capture", "dialog", "open", false},
        {"capture", "updater", "check", false},
        {"capture", "shell", "open", false},
        {"capture", "shell", "execute", false},
        {"capture", "process", "restart", false},
        {"capture-2", "window", "destroy", false},
        {"Capture", "event", "emit", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allowed(c.label, op(c.service, c.operation)), c.allowed)
            << c.label << " " << op(c.service, c.operation);
}

// None of the five global-shortcut operations is granted to either group.
TEST(Permissions, NoWindowGetsAnyGlobalShortcutOperation) {
    for (std::string_view label : {"main", "main-3", "capture"})
        for (std::string_view operation : {"is_registered", "register", "register_all", "unregister", "unregister_all"})
            EXPECT_FALSE(allowed(label, op("global-shortcut", operation))) << label << " " << operation;
}

// Every operation the tables grant to a label.
std::set<std::string> granted_to(std::string_view label) {
    // Asks decide about each command that has a grant and keeps those allowed to the label.
    std::set<std::string> out;
    for (const auto& [command, entries] : tables().grants)
        if (allowed(label, command)) out.insert(command);
    return out;
}

// Worked check: 122 + 95 − 94 = 123, so every granted command reaches at least one group. The one
// command main lacks is therefore capture's only extra, window destroy. Each command has one to
// three entries, all local with no webview labels, and the deny table starts empty.
TEST(Permissions, GroupSizes) {
    EXPECT_EQ(tables().grants.size(), 123u);
    EXPECT_EQ(granted_to("main").size(), 122u);
    EXPECT_EQ(granted_to("main-7"), granted_to("main"));
    EXPECT_EQ(granted_to("capture").size(), 95u);
    EXPECT_TRUE(granted_to("main7").empty());
    // The common core: what both groups share.
    std::set<std::string> main = granted_to("main"), capture = granted_to("capture"), both;
    for (const std::string& c : main)
        if (capture.contains(c)) both.insert(c);
    EXPECT_EQ(both.size(), 94u);  // the 92 of the core set, window close and start_dragging
    for (const auto& [command, entries] : tables().grants) {
        EXPECT_FALSE(entries.empty()) << command;
        EXPECT_LE(entries.size(), 3u) << command;
        for (const GrantEntry& e : entries) {
            EXPECT_EQ(e.origin, GrantOrigin::local);
            EXPECT_TRUE(e.webview_labels.empty());
        }
    }
    EXPECT_TRUE(tables().denies.empty());
}

// Operations per service that a label is granted.
std::map<std::string, std::set<std::string>> by_service(std::string_view label) {
    // Groups the label's granted commands into a set of operation names per service.
    std::map<std::string, std::set<std::string>> out;
    for (const std::string& command : granted_to(label)) {
        auto op = split_service_operation(command);
        out[std::string(op->service)].insert(std::string(op->operation));
    }
    return out;
}

// operator[] inserts an empty set for a missing service, so contains checks are reliable only for
// services not indexed with [] earlier in this test. at("window") requires both groups to have
// window operations.
TEST(Permissions, NotableAbsences) {
    auto main = by_service("main"), capture = by_service("capture");
    using Ops = std::set<std::string>;
    // Of the window setters only set_focus; close but not destroy for main windows, both for capture.
    for (const auto* group : {&main, &capture})
        for (const std::string& op : group->at("window"))
            EXPECT_FALSE(op.starts_with("set_") && op != "set_focus") << op;
    EXPECT_FALSE(main["window"].contains("destroy"));
    EXPECT_FALSE(main["window"].contains("create"));
    EXPECT_TRUE(capture["window"].contains("destroy") && capture["window"].contains("close"));
    EXPECT_EQ(main["shell"], (Ops{"execute", "open"}));
    EXPECT_EQ(main["process"], Ops{"restart"});
    EXPECT_EQ(main["dialog"], (Ops{"message", "open", "save"}));
    EXPECT_EQ(main["notification"].size(), 17u);
    EXPECT_EQ(main["updater"], (Ops{"check", "download", "download_and_install", "install"}));
    for (const char* service : {"global-shortcut", "engagement"}) {
        EXPECT_FALSE(main.contains(service)) << service;
        EXPECT_FALSE(capture.contains(service)) << service;
    }
    for (const char* service : {"dialog", "notification", "shell", "process", "updater"})
        EXPECT_FALSE(capture.contains(service)) << service;
    EXPECT_EQ(main["app"].size(), 8u);
    EXPECT_EQ(main["webview"].size(), 4u);
    EXPECT_EQ(main["window"].size(), 31u);
    EXPECT_EQ(capture["window"].size(), 31u);
}

// decide returns the entries that matched, not just a yes. The capture entry for window title
// names only the "capture" label. Shell execute's entry carries scope 1, the index into
// tables().scopes that ShellScope reads. Shell open's entry has no scope.
TEST(Permissions, MatchingEntriesTravelWithTheRequest) {
    auto message = decide(tables(), op("dialog", "message"), "main", true);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->size(), 3u);  // allow-message, allow-ask and allow-confirm
    auto title = decide(tables(), op("window", "title"), "capture", true);
    ASSERT_TRUE(title);
    ASSERT_EQ(title->size(), 1u);
    EXPECT_EQ(std::vector<std::string_view>((*title)[0]->window_labels.begin(), (*title)[0]->window_labels.end()),
              std::vector<std::string_view>{"capture"});
    auto execute = decide(tables(), op("shell", "execute"), "main-2", true);
    ASSERT_TRUE(execute);
    ASSERT_EQ(execute->size(), 1u);
    EXPECT_EQ((*execute)[0]->scope, 1);
    auto open = decide(tables(), op("shell", "open"), "main", true);
    ASSERT_TRUE(open);
    EXPECT_FALSE((*open)[0]->scope);
}

// A non-local page is refused both service operations and the application's own commands, whatever
// its label.
TEST(Permissions, RemotePagesAreRefusedEverything) {
    for (std::string_view label : {"main", "main-1", "capture"}) {
        EXPECT_FALSE(allowed(label, op("event", "listen"), false)) << label;
        EXPECT_FALSE(allowed(label, op("window", "close"), false)) << label;
        EXPECT_FALSE(allowed(label, "vault_read", false)) << label;
        EXPECT_FALSE(allowed(label, "show_capture_note", false)) << label;
    }
}

// Commands that are not service operations pass for any label, even an unknown one, with an empty
// entry list. The channel fetch passes even from a non-local page. A service-shaped command with
// an unknown operation, or just ".", is refused.
TEST(Permissions, OwnCommandsFromLocalPagesPassWithoutLookup) {
    for (std::string_view label : {"main", "capture", "anything"}) {
        auto d = decide(tables(), "vault_read", label, true);
        ASSERT_TRUE(d) << label;
        EXPECT_TRUE(d->empty());
    }
    // The shell's internal channel fetch is never looked up.
    EXPECT_TRUE(decide(tables(), CHANNEL_FETCH_COMMAND, "capture", true));
    EXPECT_TRUE(decide(tables(), CHANNEL_FETCH_COMMAND, "main", false));
    // A service operation that does not exist is refused, not passed on.
    EXPECT_FALSE(allowed("main", "window.no_such_operation"));
    EXPECT_FALSE(allowed("main", "."));
}

// The added deny entry names only the exact label "main". Because the deny table is checked first,
// main loses set_focus, while main-1 keeps it and main keeps every other command.
TEST(Permissions, TheDenyTableComesFirst) {
    PermissionTables t = build_permission_tables();
    static constexpr std::string_view main_only[] = {"main"};
    t.denies[op("window", "set_focus")].push_back({GrantOrigin::local, main_only, {}, std::nullopt});
    EXPECT_FALSE(decide(t, op("window", "set_focus"), "main", true));
    EXPECT_TRUE(decide(t, op("window", "set_focus"), "main-1", true));
    EXPECT_TRUE(decide(t, op("window", "close"), "main", true));
}

// The refusal message puts the command text between fixed words.
TEST(Permissions, RefusalText) {
    EXPECT_EQ(acl_refusal("notification.notify"), "Command notification.notify not allowed by ACL");
}

// The tables inside the application context are the same 123-command set, and the context's decide
// answers from them.
TEST(Permissions, BuiltIntoTheApplicationContext) {
    static const AssetTable assets{};
    AppContext ctx = build_app_context(assets);
    EXPECT_EQ(ctx.permissions.grants.size(), 123u);
    EXPECT_TRUE(decide(ctx.permissions, op("updater", "check"), "main", true));
}

// "*" matches any run, including an empty one. The pattern must cover the whole label, case
// included. Stars backtrack: "abcbc" matches a*b*c by letting the first star take nothing and the
// second take "cb", while "acb" fails because the label must end in "c".
TEST(LabelPattern, WildcardsCoverAnyRunAndTheWholeLabel) {
    struct M {
        std::string_view pattern, label;
        bool match;
    };
    for (const M& m : std::vector<M>{{"main", "main", true},
                                     {"main", "main-1", false},
                                     {"main", "mai", false},
                                     {"main-*", "main-", true},
                                     {"main-*", "main-12", true},
                                     {"main-*", "main", false},
                                     {"main-*", "main1", false},
                                     {"main-*", "Main-1", false},
                                     {"*", "", true},
                                     {"*", "x", true},
                                     {"a*b*c", "aXbYc", true},
                                     {"a*b*c", "abcbc", true},
                                     {"a*b*c", "acb", false},
                                     {"*-1", "main-1", true},
                                     {"**", "q", true},
                                     {"capture", "capture", true},
                                     {"capture", "capture2", false}})
        EXPECT_EQ(label_matches(m.pattern, m.label), m.match) << m.pattern << " ~ " << m.label;
}

// Only the exact scheme and host with no port count as local; that host as a prefix of a longer
// host, user information, another host, or another scheme or scheme case do not. A path, query or
// fragment right after the host still counts as local.
TEST(LocalOrigin, OnlyThePageOriginIsLocal) {
    struct Case {
        const char* uri;
        bool local;
    };
    for (auto [uri, local] : std::initializer_list<Case>{
             {"norvel://localhost/index.html", true},
             {"norvel://localhost/app/capture.html?x=1", true},
             {"norvel://localhost", true},
             {"norvel://localhost/", true},
             {"norvel://localhost?q", true},
             {"norvel://localhost#top", true},
             {"norvel://localhost.evil.example/index.html", false},
             {"norvel://localhost:8080/index.html", false},
             {"norvel://localhost@evil.example/", false},
             {"norvel://other/index.html", false},
             {"NORVEL://localhost/index.html", false},
             {"https://localhost/index.html", false},
             {"https://example.org/", false},
             {"http://localhost:3300/app", false},
             {"about:blank", false},
             {"", false},
         })
        EXPECT_EQ(is_local_origin(uri), local) << uri;
}

// execute_allowed checks the program name against the allow list of the scope the grants carry,
// and names must match exactly. A grant without a scope, like shell open's, runs nothing. The
// scope's two allow entries are JSON objects with args, name and sidecar set.
TEST(ShellScope, ExecuteRunsOnlyTheSidecars) {
    auto grants = decide(tables(), op("shell", "execute"), "main", true);
    ASSERT_TRUE(grants);
    EXPECT_TRUE(execute_allowed(tables(), *grants, "binaries/typst"));
    EXPECT_TRUE(execute_allowed(tables(), *grants, "binaries/pandoc"));
    for (std::string_view other : {"binaries/pandoc2", "pandoc", "/bin/sh", "binaries/", ""})
        EXPECT_FALSE(execute_allowed(tables(), *grants, other)) << other;
    // Without a scoped grant nothing runs.
    auto open = decide(tables(), op("shell", "open"), "main", true);
    EXPECT_FALSE(execute_allowed(tables(), *open, "binaries/pandoc"));
    const Scope& scope = tables().scopes.at(1);
    ASSERT_EQ(scope.allow.size(), 2u);
    EXPECT_EQ(scope.allow[0].dump(), R"({"args":true,"name":"binaries/pandoc","sidecar":true})");
    EXPECT_EQ(scope.allow[1].dump(), R"({"args":true,"name":"binaries/typst","sidecar":true})");
    EXPECT_TRUE(scope.deny.empty());
}

TEST(ShellScope, LinkPattern) {
    struct L {
        std::string_view target;
        bool allowed;
    };
    for (const L& l : std::vector<L>{
             {"https://example.org/a?b=c", true},
             {"http://localhost:3300", true},
             {"https://xy", true},
             {"https://x", false},  // one word character and nothing after it
             {"https://x/", true},
             {"mailto:me@example.org", true},
             {"mailto:ab", true},
             {"mailto:a", false},
             {"tel:0123456", true},
             {"tel:1", false},
             {"tel:+491234", false},  // "+" is no word character
             {"https://-x.org", false},
             {"https://_x", true},
             {"https://\xC3\xA9t\xC3\xA9.fr", true},  // Unicode letters are word characters
             {"https://x\nz", false},
             {"https://x\rz", true},
             {"HTTPS://example.org", false},
             {"https:example.org", false},
             {"ftp://example.org", false},
             {"file:///etc/passwd", false},
             {"/home/user/notes/a.md", false},
             {"javascript:alert(1)", false},
             {" https://example.org", false},
             {"", false},
             {"https://", false},
         })
        EXPECT_EQ(link_allowed(l.target), l.allowed) << l.target;
}

// Of 5000 targets, each is a prefix (some of them near-misses) plus 0 to 4 characters from the
// alphabet. The fixed seed 7 makes any failing target reproducible. For example, "tel:" plus "a."
// passes both checks, while "tel:" plus ".a" fails both.
TEST(ShellScope, LinkPatternAgreesWithARegexEngineOnAsciiText) {
    // std::regex knows only ASCII word characters and also stops "." at "\r", so the random
    // targets stay within ASCII and leave "\r" out.
    const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    const std::string_view prefixes[] = {"mailto:", "tel:", "http://", "https://", "http:/", "", "mailto", "htps://"};
    const std::string_view alphabet = "ab_Z09-+.:/@ \n\t%";
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        std::string target(prefixes[rng() % std::size(prefixes)]);
        for (std::size_t n = rng() % 5; n > 0; --n) target += alphabet[rng() % alphabet.size()];
        EXPECT_EQ(link_allowed(target), std::regex_search(target, pattern)) << '"' << target << '"';
    }
}

}  // namespace
}  // namespace norvel::context
