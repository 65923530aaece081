/*
 * Tests the router that decides each page call before anything runs. It checks the call against
 * the fake app's permissions by name, window label and whether the page is local. It then hands
 * the call to the program's command callback, or to a service's handle with the operation part of
 * the name and the matched grants, or it answers with an error. The fixture wires a recording
 * window service and a recording fake dialog service into Services and a command callback into
 * RouteTargets. send routes one call and reads its answer at once, while refused asks refusal for
 * the same decision without running it.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "host/router.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_host_services.hpp"

namespace norvel::host {
namespace {

using test::FakeApp;

// Records which service got which operation, in the place of the service `Base`.
template <class Base>
class Recording : public Base {
public:
    // Records the operation and the grant count, then answers a fixed JSON string so that a test
    // can tell a service's answer from a command's.
    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) override {
        seen.emplace_back(operation);
        grant_count = grants.size();
        call.responder.answer(Answer::json("\"handled\""));
    }
    std::vector<std::string> seen;
    std::size_t grant_count = 0;
};
using RecordingService = Recording<ServiceOperations>;

// One routed call's answer, and whether the command callback ran.
struct Routed {
    Answer answer;
    bool command_ran = false;
};

struct RouterFixture : ::testing::Test {
    FakeApp app;
    RecordingService window;
    Recording<test::FakeDialogs> dialog;
    Services services;

    // Only these two names count as the program's commands; any other undotted name is unknown to
    // the dispatcher.
    static bool is_command(std::string_view name) { return name == "vault_read" || name == "focus_window_now"; }

    RouteTargets targets(bool& ran) {
        RouteTargets targets;
        // Returns false for names it does not know; for known ones it sets ran and answers
        // "command".
        targets.commands = [&ran](Call& call) {
            if (!is_command(call.name)) return false;
            ran = true;
            call.responder.answer(Answer::json("\"command\""));
            return true;
        };
        targets.knows_command = is_command;
        // The others as services that are not switched on.
        services.window_operations = &window;
        services.dialogs = &dialog;
        targets.services = &services;
        return targets;
    }

    // What the router would answer without running anything (see refusal).
    std::optional<std::string> refused(std::string_view name, std::string_view label, bool local) {
        bool ran = false;
        // The ran flag is dropped here; that refusal runs nothing is checked through the recorders
        // instead.
        return refusal(app.context().permissions, name, label, local, targets(ran));
    }

    Routed send(std::string name, std::string label, bool local, nlohmann::json args = nlohmann::json::object()) {
        bool ran = false;
        RouteTargets targets = this->targets(ran);
        std::future<Answer> answer;
        // make_call sets answer to the future that the call's responder fulfils.
        Call call = test::make_call(app, std::move(name), Payload{std::move(args)}, std::move(label), answer);
        route(app.context().permissions, std::move(call), local, targets);
        // The answer must already be there when route returns, so every path through the router
        // answers before it returns, refusals included.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        return {answer.get(), ran};
    }
};

TEST_F(RouterFixture, EveryRequestIsDecidedBeforeAnythingRuns) {
    struct Case {
        std::string name;
        std::string label;
        bool local;
        std::string answer;  // "handled", "command" or the error text
    };
    // main-7 passes the window grant where main7 and Main do not. Remote pages are refused even
    // the program's own commands, and an unknown command from a remote page reads as not allowed
    // rather than not found.
    const std::vector<Case> cases = {
        {"window.set_focus", "main", true, "handled"},
        {"window.set_focus", "main-7", true, "handled"},
        {"window.set_focus", "main7", true, "Command window.set_focus not allowed by ACL"},
        {"window.set_focus", "Main", true, "Command window.set_focus not allowed by ACL"},
        {"window.destroy", "main", true, "Command window.destroy not allowed by ACL"},
        {"window.destroy", "capture", true, "handled"},
        {"window.set_title", "main", true, "Command window.set_title not allowed by ACL"},
        {"dialog.nope", "main", true, "Command dialog.nope not allowed by ACL"},
        {"dialog.message", "main", true, "handled"},
        {"dialog.message", "capture", true, "Command dialog.message not allowed by ACL"},
        {"dialog.confirm", "main", true, "Command dialog.confirm not allowed by ACL"},
        {"global-shortcut.register", "main", true, "Command global-shortcut.register not allowed by ACL"},
        {"shell.spawn", "main", true, "Command shell.spawn not allowed by ACL"},
        // Allowed, but no service here carries it out.
        {"notification.notify", "main", true, "notification.notify is not supported on this desktop"},
        {"menu.new", "capture", true, "menu.new is not supported on this desktop"},
        // The program's commands go to the dispatcher from the program's pages only.
        {"vault_read", "main", true, "command"},
        {"focus_window_now", "anything", true, "command"},
        {"no_such_command", "main", true, "Command no_such_command not found"},
        {"vault_read", "main", false, "Command vault_read not allowed by ACL"},
        {"window.set_focus", "main", false, "Command window.set_focus not allowed by ACL"},
        {"no_such_command", "main", false, "Command no_such_command not allowed by ACL"},
        // A dotted name is a service operation, looked up like one.
        {"vault.read", "main", true, "Command vault.read not allowed by ACL"},
    };
    for (const Case& c : cases) {
        window.seen.clear();
        dialog.seen.clear();
        Routed r = send(c.name, c.label, c.local);
        // Error answers are compared as raw text; any other answer is a JSON string and is parsed
        // first.
        std::string got = r.answer.kind == Answer::Kind::error
                              ? r.answer.text
                              : nlohmann::json::parse(r.answer.text).get<std::string>();
        EXPECT_EQ(got, c.answer) << c.name << " from " << c.label << (c.local ? "" : " (remote)");
        if (c.answer != "handled") {
            // A refused or unsupported call must reach neither recorder.
            EXPECT_TRUE(window.seen.empty() && dialog.seen.empty()) << c.name << " reached a service";
        }
        EXPECT_EQ(r.command_ran, c.answer == "command") << c.name;
        // Asked ahead of the call, the router foresees the same answer without running anything.
        bool handed_on = c.answer == "handled" || c.answer == "command";
        window.seen.clear();
        dialog.seen.clear();
        // refusal gives nullopt for a call that would be handed on, and otherwise the same error
        // text that route answers with.
        EXPECT_EQ(refused(c.name, c.label, c.local), handed_on ? std::nullopt : std::optional(c.answer))
            << c.name << " from " << c.label;
        EXPECT_TRUE(window.seen.empty() && dialog.seen.empty()) << c.name << " ran when only asked about";
    }
}

TEST_F(RouterFixture, TheServiceGetsTheOperationAndTheMatchedGrants) {
    send("dialog.message", "main", true);
    // The service sees only the part after the dot, so dialog.message arrives as message.
    ASSERT_EQ(dialog.seen, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.grant_count, 3u);  // allow-message, allow-ask, allow-confirm
    send("window.start_dragging", "capture", true);
    EXPECT_EQ(window.seen, std::vector<std::string>{"start_dragging"});
    // From capture, only one grant matches this operation.
    EXPECT_EQ(window.grant_count, 1u);
}

// Each page name reaches its own row's slot, and only that one; "shell" is the opener, and the
// services the pages do not address have no name at all.
TEST(ServiceTable, APageNameFindsItsOwnServiceOnly) {
    test::FakeDialogs dialogs;
    test::FakeNotifications notifications;
    test::FakeOpener opener;
    test::FakeProcessControl process;
    RecordingService window, webview, event, app, path;
    Services services;
    services.dialogs = &dialogs;
    services.notifications = &notifications;
    services.opener = &opener;
    services.process = &process;
    services.window_operations = &window;
    services.webview_operations = &webview;
    services.event_operations = &event;
    services.app_operations = &app;
    services.path_operations = &path;
    // Only the nine names listed first reach a slot. The rest give null, including opener itself,
    // because pages call the opener shell, and the empty name.
    const std::vector<std::pair<std::string, ServiceOperations*>> cases = {
        {"dialog", &dialogs},
        {"notification", &notifications},
        {"shell", &opener},
        {"process", &process},
        {"window", &window},
        {"webview", &webview},
        {"event", &event},
        {"app", &app},
        {"path", &path},
        {"updater", nullptr},
        {"opener", nullptr},
        {"menus", nullptr},
        {"tray", nullptr},
        {"sidecars", nullptr},
        {"global_shortcut", nullptr},
        {"", nullptr},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(page_service(services, name), expected) << name;
    // With every slot empty, even a known name gives null.
    EXPECT_EQ(page_service(Services{}, "dialog"), nullptr);
}

}  // namespace
}  // namespace norvel::host
