/*
 * Drives each desktop service's handle directly with page-style calls against fake dialogs,
 * notifications, opener, process control and sidecars, and compares the JSON answers. run asks
 * context::decide for the grants of a local call, strips the service prefix, waits for the answer
 * and turns an error answer into an object under "error", so each case compares one JSON value.
 * The tests cover argument decoding and its exact error texts, the refusal of links and programs
 * outside the allowed scope before any fake is reached, and sidecar results with exit codes,
 * signals and non-UTF-8 output. They also cover POSIX path arithmetic and named folders in the
 * path service.
 */
#include <gtest/gtest.h>

#include <future>

#include "host/path_operations.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_host_services.hpp"
#include "tests/support/fake_sidecars.hpp"

namespace norvel::host {
namespace {

using json = nlohmann::json;

// What a service answered one operation: the JSON value, or the error text under "error".
json run(ServiceOperations& service, test::FakeApp& app, std::string name, json args, std::string label = "main") {
    std::future<Answer> future;
    Call call = test::make_call(app, name, Payload{std::move(args)}, std::move(label), future);
    // The window is treated as local, as a page of the program.
    auto granted = context::decide(app.context().permissions, name, call.window_label, true);
    // A denied call is still handled, with an empty grant list, so a service can be tested even
    // for a name the permissions refuse.
    std::vector<const context::GrantEntry*> grants = granted ? *granted : std::vector<const context::GrantEntry*>{};
    // Keeps the text after the first dot, so dialog.open gives open. A name without a dot gives
    // npos, npos + 1 wraps to 0, and the whole name is kept.
    std::string operation = name.substr(name.find('.') + 1);
    service.handle(operation, call, grants);
    // Most answer at once; shell.execute answers from a worker thread.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name << " left unanswered";
    Answer a = future.get();
    // An error comes back as {"error": text}, so it is distinguishable from a string answer.
    if (a.kind == Answer::Kind::error) return json{{"error", a.text}};
    return json::parse(a.text);
}

// Each test gets fresh fakes that record what reached them and answer as their fields are set.
struct Services : ::testing::Test {
    test::FakeApp app;
    test::FakeDialogs dialogs;
    test::FakeNotifications notifications;
    test::FakeOpener opener;
    test::FakeProcessControl process;
};

TEST_F(Services, MessageBoxesAndChoosersGetWhatThePageAsked) {
    // The fake answers with this button. The message, title and kind reach it unchanged, YesNo
    // decodes to DialogButtons::yes_no, and the calling window's label is recorded.
    dialogs.button = "Yes";
    EXPECT_EQ(run(dialogs, app, "dialog.message",
                  {{"message", "Delete?"}, {"title", "Norvel"}, {"kind", "warning"}, {"buttons", "YesNo"}}),
              "Yes");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].message, "Delete?");
    EXPECT_EQ(dialogs.messages[0].title, "Norvel");
    EXPECT_EQ(dialogs.messages[0].kind, DialogKind::warning);
    EXPECT_EQ(dialogs.messages[0].buttons, DialogButtons::yes_no);
    EXPECT_EQ(dialogs.windows, std::vector<std::string>{"main"});

    dialogs.chosen = {"/n/a.md", "/n/b.md"};
    // With multiple set, the answer is the whole chosen list, and filters and defaultPath arrive
    // in a FileDialog.
    EXPECT_EQ(run(dialogs, app, "dialog.open",
                  {{"multiple", true},
                   {"filters", {{{"name", "Notes"}, {"extensions", {"md", "txt"}}}}},
                   {"defaultPath", "/n"}}),
              json({"/n/a.md", "/n/b.md"}));
    const FileDialog& open = dialogs.choosers.back();
    EXPECT_TRUE(open.multiple);
    EXPECT_FALSE(open.save);
    ASSERT_EQ(open.filters.size(), 1u);
    EXPECT_EQ(open.filters[0].extensions, (std::vector<std::string>{"md", "txt"}));
    EXPECT_EQ(open.default_path, "/n");
    // One path without `multiple`; null when cancelled.
    EXPECT_EQ(run(dialogs, app, "dialog.open", json::object()), "/n/a.md");
    EXPECT_EQ(run(dialogs, app, "dialog.save", {{"directory", true}}), "/n/a.md");
    EXPECT_TRUE(dialogs.choosers.back().save);
    EXPECT_FALSE(dialogs.choosers.back().directory);  // a save dialog chooses a file
    dialogs.chosen.clear();
    // With nothing chosen, both the single and the multiple forms answer null.
    EXPECT_EQ(run(dialogs, app, "dialog.save", json::object()), nullptr);
    EXPECT_EQ(run(dialogs, app, "dialog.open", {{"multiple", true}}), nullptr);
}

TEST_F(Services, NotificationsCarryTheirFieldsAndSayWhenNoServerListens) {
    // While the fake reports a server, the permission reads as granted and the permission check as
    // true.
    EXPECT_EQ(run(notifications, app, "notification.permission_state", json::object()), "granted");
    EXPECT_EQ(run(notifications, app, "notification.is_permission_granted", json::object()), true);
    EXPECT_EQ(run(notifications, app, "notification.notify",
                  {{"title", "Saved"},
                   {"body", "b"},
                   {"icon", "i"},
                   {"channelId", "c"},
                   {"extra", {{"k", 1}}},
                   {"actions", {{{"id", "open"}, {"title", "Open"}}}}}),
              1);
    const Notification& n = notifications.sent.at(0);
    // channelId arrives as channel, and actions arrive as pairs of id and title.
    EXPECT_EQ(std::tie(n.title, n.body, n.icon, n.channel), std::tie("Saved", "b", "i", "c"));
    EXPECT_EQ(n.extra, json({{"k", 1}}));
    EXPECT_EQ(n.actions, (std::vector<std::pair<std::string, std::string>>{{"open", "Open"}}));
    // cancel with ids closes each given id in order and answers null.
    EXPECT_EQ(run(notifications, app, "notification.cancel", {{"ids", {4, 5}}}), nullptr);
    EXPECT_EQ(notifications.closed, (std::vector<std::uint32_t>{4, 5}));

    // Without a server, the permission request answers denied, and show fails with a message about
    // the session bus.
    notifications.server = false;
    EXPECT_EQ(run(notifications, app, "notification.request_permission", json::object()), "denied");
    EXPECT_EQ(run(notifications, app, "notification.show", {{"title", "x"}}),
              json({{"error", "no notification server is running on the session bus"}}));
}

TEST_F(Services, LinksAndProgramsOutsideTheScopeAreRefusedBeforeAnythingStarts) {
    // https and tel links are handed to the opener and answered with null.
    EXPECT_EQ(run(opener, app, "shell.open", {{"path", "https://example.org/x"}}), nullptr);
    EXPECT_EQ(run(opener, app, "shell.open", {{"path", "tel:0123"}}), nullptr);
    for (std::string target : {"file:///etc/passwd", "/etc/passwd", "https://x", "ftp://example.org"})
        EXPECT_EQ(run(opener, app, "shell.open", {{"path", target}})["error"],
                  "shell.open refused `" + target + "`: only http, https, mailto and tel addresses are opened");
    // Only the two accepted links reached the fake, in the order they were sent.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.org/x", "tel:0123"}));
    // A failure from the opener is passed to the page as its own text.
    opener.outcome = std::unexpected(std::string("xdg-open could not open the link: exit 3"));
    EXPECT_EQ(run(opener, app, "shell.open", {{"path", "mailto:me@example.org"}})["error"],
              "xdg-open could not open the link: exit 3");

    // Absolute paths, bare names and binaries/ names that are not declared sidecars are all
    // refused before anything starts.
    for (std::string program : {"/bin/sh", "pandoc", "binaries/pandoc2"})
        EXPECT_EQ(run(opener, app, "shell.execute", {{"program", program}, {"args", {"-c", "true"}}})["error"],
                  "shell.execute refused `" + program + "`: not a sidecar program of this application");
}

TEST_F(Services, ExecuteRunsADeclaredSidecarToItsEnd) {
    test::FakeSidecars sidecars;
    // Not switched on: the operation is not carried out here.
    EXPECT_EQ(run(opener, app, "shell.execute", {{"program", "binaries/typst"}}),
              json({{"error", "shell.execute is not supported on this desktop"}}));
    // Plugging the fake in switches shell.execute on.
    app.services_.sidecars = &sidecars;
    test::FakeSidecars::Script done;
    done.output.out = "typst 0.14.2\n";
    done.output.err = "warn\xff\n";  // not UTF-8: still answered
    done.output.termination.code = 3;
    sidecars.script(done);
    // Output is answered as text with invalid bytes replaced: \xff becomes the replacement
    // character \xef\xbf\xbd. A normal exit gives its code and a null signal.
    EXPECT_EQ(run(opener, app, "shell.execute", {{"program", "binaries/typst"}, {"args", {"compile", "a b.typ"}}}),
              json({{"code", 3}, {"signal", nullptr}, {"stdout", "typst 0.14.2\n"}, {"stderr", "warn\xef\xbf\xbd\n"}}));
    ASSERT_EQ(sidecars.commands.size(), 1u);
    // binaries/typst becomes the program path from the fake's lookup, the args pass through
    // unchanged (including the space in "a b.typ"), and stdin is the null device.
    EXPECT_EQ(sidecars.commands[0].program, "/opt/norvel/typst");
    EXPECT_EQ(sidecars.commands[0].args, (std::vector<std::string>{"compile", "a b.typ"}));
    EXPECT_EQ(sidecars.commands[0].input, platform::ProcessSpec::Input::null_device);

    test::FakeSidecars::Script killed;
    killed.output.termination.signal = 9;
    sidecars.script(killed);
    // A killed process answers a null code and its signal, and a call without args passes an empty
    // list.
    EXPECT_EQ(run(opener, app, "shell.execute", {{"program", "binaries/pandoc"}}),
              json({{"code", nullptr}, {"signal", 9}, {"stdout", ""}, {"stderr", ""}}));
    EXPECT_TRUE(sidecars.commands[1].args.empty());

    test::FakeSidecars::Script missing;
    missing.spawn_error = "No such file or directory (os error 2)";
    sidecars.script(missing);
    // A spawn error comes back behind the shell.execute prefix; a lookup error also names the
    // sidecar that was not found.
    EXPECT_EQ(run(opener, app, "shell.execute", {{"program", "binaries/pandoc"}}),
              json({{"error", "shell.execute: No such file or directory (os error 2)"}}));
    sidecars.lookup_error = "the program's folder is unknown";
    EXPECT_EQ(run(opener, app, "shell.execute", {{"program", "binaries/pandoc"}}),
              json({{"error", "shell.execute: sidecar `binaries/pandoc` not found: the program's folder is unknown"}}));
    // Another program never reaches the sidecar service.
    EXPECT_EQ(run(opener, app, "shell.execute", {{"program", "typst"}})["error"],
              "shell.execute refused `typst`: not a sidecar program of this application");
    // Three commands were recorded: the two runs and the failed spawn. The lookup failure and the
    // refused typst recorded none.
    EXPECT_EQ(sidecars.commands.size(), 3u);
}

TEST_F(Services, MalformedArgumentsGetAClearErrorAndReachNoDesktopCode) {
    struct Case {
        ServiceOperations* service;
        std::string name;
        json args;
        std::string error;
    };
    // A host name of 1 MiB checks that length alone is no reason to refuse a link.
    const std::string huge(1 << 20, 'x');
    // Each error names the argument and the operation. An empty error means the call must succeed,
    // and the last two cases are operations these fakes do not carry out.
    const std::vector<Case> cases = {
        {&dialogs, "dialog.message", json::object(),
         "invalid args `message` for command `dialog.message`: command dialog.message missing required key message"},
        {&dialogs,
         "dialog.message",
         {{"message", 1}},
         "invalid args `message` for command `dialog.message`: invalid type: integer `1`, expected a string"},
        {&dialogs,
         "dialog.message",
         {{"message", "m"}, {"kind", "loud"}},
         "invalid args `kind` for command `dialog.message`: expected \"info\", \"warning\" or \"error\""},
        {&dialogs,
         "dialog.message",
         {{"message", "m"}, {"buttons", {1}}},
         "invalid args `buttons` for command `dialog.message`: invalid type: sequence, expected a string"},
        {&dialogs,
         "dialog.open",
         {{"multiple", "yes"}},
         "invalid args `multiple` for command `dialog.open`: invalid type: string \"yes\", expected a boolean"},
        {&dialogs,
         "dialog.open",
         {{"filters", {{{"name", "x"}}}}},
         "invalid args `filters` for command `dialog.open`: each filter is a map with a string `name` and a list "
         "`extensions`"},
        {&dialogs,
         "dialog.save",
         {{"defaultPath", std::string("/a\0b", 4)}},
         "invalid args `defaultPath` for command `dialog.save`: a path may not hold a NUL character"},
        {&notifications,
         "notification.notify",
         {{"title", "t"}, {"actions", {"open"}}},
         "invalid args `actions` for command `notification.notify`: each action is a map with the strings `id` and "
         "`title`"},
        {&notifications,
         "notification.cancel",
         {{"id", -1}},
         "invalid args `id` for command `notification.cancel`: not a notification id"},
        {&notifications, "notification.cancel", json::object(),
         "invalid args `id` for command `notification.cancel`: no notification id given (`id` or `ids`)"},
        {&opener,
         "shell.open",
         {{"path", std::string("https://a\0b", 11)}},
         "invalid args `path` for command `shell.open`: a path may not hold a NUL character"},
        {&opener, "shell.open", {{"path", "https://" + huge}}, ""},  // long but well-formed: opened
        {&opener,
         "shell.execute",
         {{"program", "binaries/typst"}, {"args", "all"}},
         "invalid args `args` for command `shell.execute`: invalid type: string \"all\", expected a sequence"},
        {&process, "process.exit", json::object(), "process.exit is not supported on this desktop"},
        {&notifications, "notification.list_channels", json::object(),
         "notification.list_channels is not supported on this desktop"},
    };
    for (const Case& c : cases) {
        json got = run(*c.service, app, c.name, c.args);
        if (c.error.empty()) {
            // The success case is only checked for the absence of an error, and its dump is cut to
            // 200 characters in the message.
            EXPECT_FALSE(got.is_object() && got.contains("error")) << c.name << ": " << got.dump().substr(0, 200);
        } else {
            EXPECT_EQ(got, json({{"error", c.error}})) << c.name;
        }
    }
    // A bytes payload is no argument map.
    std::future<Answer> future;
    // Bytes{1, 2} is a binary payload rather than a JSON map, so no key can be read from it.
    Call call = test::make_call(app, "dialog.message", Payload{Bytes{1, 2}}, "main", future);
    dialogs.handle("message", call, {});
    EXPECT_EQ(future.get().text,
              "invalid args `message` for command `dialog.message`: command dialog.message expected a value for key "
              "message but the IPC call used a bytes payload");
    // None of the malformed calls reached a fake; the only opened link is the long, well-formed
    // one.
    EXPECT_TRUE(dialogs.messages.empty() && dialogs.choosers.empty());
    EXPECT_TRUE(notifications.sent.empty() && notifications.closed.empty());
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST_F(Services, RestartAnswersOnlyWhenItFailed) {
    // The fake's restart fails with a message, which is the only case that answers; one attempt is
    // counted.
    EXPECT_EQ(run(process, app, "process.restart", json::object()), json({{"error", "restart failed: not in a test"}}));
    EXPECT_EQ(process.restarts, 1);
}

TEST(PathOperations, ArithmeticOnPosixPaths) {
    struct Case {
        std::string op;
        json args;
        json answer;
    };
    // normalize keeps a trailing slash and turns an empty path into ".", and it drops ".." above
    // the root, as /../a gives /a, while a relative path keeps it, as a/./b/../../.. gives "..".
    // join skips empty parts and resolves "..", so /a, b/, ../c, "" and d.md give /a/c/d.md.
    // resolve restarts at each absolute part and drops the trailing slash.
    const std::vector<Case> cases = {
        {"normalize", {{"path", "/foo/bar//baz/asdf/quux/.."}}, "/foo/bar/baz/asdf"},
        {"normalize", {{"path", "a/./b/../../.."}}, ".."},
        {"normalize", {{"path", "/../a"}}, "/a"},
        {"normalize", {{"path", "a/b/"}}, "a/b/"},
        {"normalize", {{"path", ""}}, "."},
        {"join", {{"paths", {"/a", "b/", "../c", "", "d.md"}}}, "/a/c/d.md"},
        {"join", {{"paths", json::array()}}, "."},
        {"resolve", {{"paths", {"/x", "/a", "b", "../c/"}}}, "/a/c"},
        {"dirname", {{"path", "/a/b/"}}, "/a"},
        {"dirname", {{"path", "a"}}, "."},
        {"dirname", {{"path", "/a"}}, "/"},
        {"dirname", {{"path", "/"}}, "/"},
        {"basename", {{"path", "/a/b.md"}}, "b.md"},
        {"basename", {{"path", "/a/b.md"}, {"ext", ".md"}}, "b"},
        {"basename", {{"path", ".md"}, {"ext", ".md"}}, ".md"},
        {"basename", {{"path", "/a/b/"}}, "b"},
        {"extname", {{"path", "index.html"}}, ".html"},
        {"extname", {{"path", "index."}}, "."},
        {"extname", {{"path", ".profile"}}, ""},
        {"extname", {{"path", "a.b/c"}}, ""},
        {"extname", {{"path", ".x.md"}}, ".md"},
        {"is_absolute", {{"path", "/a"}}, true},
        {"is_absolute", {{"path", "a/b"}}, false},
        {"is_absolute", {{"path", ""}}, false},
        {"join",
         {{"paths", {"a", std::string("b\0", 2)}}},
         {{"error", "invalid args `paths` for command `path.join`: a path may not hold a NUL character"}}},
        {"resolve_directory",
         {{"directory", "elsewhere"}},
         {{"error",
           "unknown directory `elsewhere`: expected home, temp, config, cache, data, appConfig, appCache, "
           "appData, appLocalData or resource"}}},
        {"resolve_directory", {{"directory", "appConfig"}, {"path", "sub/../x.json"}}, "/cfg/app.norvel.dsk/x.json"},
        {"resolve_directory", {{"directory", "resource"}}, {{"error", "no such folder"}}},
    };
    test::FakeApp app;
    // This becomes the appConfig folder, so appConfig with sub/../x.json normalizes to
    // /cfg/app.norvel.dsk/x.json, while resource has no folder in the fake app and fails.
    app.config = "/cfg/app.norvel.dsk";
    auto paths = make_path_operations(app);
    for (const Case& c : cases)
        EXPECT_EQ(run(*paths, app, "path." + c.op, c.args), c.answer) << c.op << " " << c.args.dump();
}

}  // namespace
}  // namespace norvel::host
