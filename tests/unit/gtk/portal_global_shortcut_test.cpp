/*
 * Runs the portal global-shortcut service against a private D-Bus session daemon started for each
 * test, on which a Python portal script can be started. PortalBus starts dbus-daemon, reads its
 * address and pid, and, when asked, spawns the script with that address as its session bus and
 * waits for its "ready" line. It then opens a GDBusConnection, which the tests hand to
 * connect_portal_global_shortcut. Tests drive the portal with its Press, Release and Refuse
 * methods and read its Bound list, spinning the default main context until the service's callbacks
 * have run; the destructor drops the connection and ends both processes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gtk/portal_global_shortcut.hpp"

using namespace norvel;
using State = host::ShortcutState;

// Declared here so start_portal can copy the current environment for the portal script.
extern char** environ;

namespace {

// A private session bus with the stand-in portal on it (or only the bus, when `with_portal` is
// false); skips the test where the bus or Python's D-Bus bindings are missing.
class PortalBus {
public:
    explicit PortalBus(bool with_portal) {
        // --print-address=1 and --print-pid=1 both write to stdout, the address line first and the
        // pid line second, which is the order they are read in. If the daemon cannot start,
        // address_ stays empty, bus_ stays null, and NEED_BUS skips the test.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) address_ = trim(line);
        if (std::fgets(line, sizeof line, out)) daemon_ = std::stoi(line);
        ::pclose(out);
        if (address_.empty()) return;
        // If the script fails to start, bus_ is never opened, so the test is skipped. The one
        // exception is a missing script: missing_script_ is then set, and NEED_BUS turns that into
        // a failure.
        if (with_portal && !start_portal()) return;
        GError* error = nullptr;
        // AUTHENTICATION_CLIENT together with MESSAGE_BUS_CONNECTION makes GIO authenticate and
        // register on the bus, which a bus address needs. On error the error is only freed, and
        // bus_ stays null.
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) g_error_free(error);
    }
    // The connection is dropped before the daemon it talks to is stopped. A pid of 0 means that
    // process was never started and is skipped; each process that is killed is also reaped.
    ~PortalBus() {
        if (bus_) g_object_unref(bus_);
        for (pid_t pid : {portal_, daemon_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    GDBusConnection* bus() const { return bus_; }

    // Calls one method of the portal's own control interface with the trigger as its single string
    // argument, waiting at most 5 s. A null reply fails the test with the method's name; since
    // ASSERT_NE is used, it also returns from call.
    void call(const char* method, const std::string& trigger) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.norvel.StandInPortal",
            method, g_variant_new("(s)", trigger.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(reply, nullptr) << method;
        g_variant_unref(reply);
    }
    // Returns the triggers the portal currently holds bound. When no reply comes, it gives a
    // one-item marker list, so comparisons against the expected list fail with something readable.
    std::vector<std::string> bound() {
        std::vector<std::string> out;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.norvel.StandInPortal",
            "Bound", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return {"(no answer)"};
        GVariantIter* it = nullptr;
        const char* s = nullptr;
        // "&s" borrows each string from the reply, so every string is copied into out before the
        // reply is unreffed.
        g_variant_get(reply, "(as)", &it);
        while (g_variant_iter_next(it, "&s", &s)) out.emplace_back(s);
        g_variant_iter_free(it);
        g_variant_unref(reply);
        return out;
    }

    // Where the stand-in portal's script should have been, when it was not found.
    const std::string& missing_script() const { return missing_script_; }

private:
    // The build hands the tests their support folder; __FILE__ is only the fallback for a test
    // program started by hand, since a compile cache may make it relative to another folder.
    static std::filesystem::path support_dir() {
        if (const char* dir = std::getenv("NORVEL_TEST_SUPPORT_DIR"); dir && *dir) return dir;
        return std::filesystem::path(__FILE__).parent_path() / "../../support";
    }
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    // The child's stdout goes into a pipe so its ready line can be read. Its environment is the
    // current one with any DBUS_SESSION_BUS_ADDRESS removed and the private daemon's address
    // added, so the script joins the private bus and not the user's.
    bool start_portal() {
        const std::string script = (support_dir() / "stand_in_portal.py").lexically_normal().string();
        if (!std::filesystem::exists(script)) {
            missing_script_ = script;
            return false;
        }
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        // The read end is closed inside the child only; the parent keeps its copy to read from.
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env_strings.emplace_back(*e);
        env_strings.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        std::vector<char*> env;
        for (auto& s : env_strings) env.push_back(s.data());
        env.push_back(nullptr);
        // Debian's own interpreter has the GObject and D-Bus bindings; one earlier on PATH may not.
        std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        char* argv[] = {python.data(), const_cast<char*>(script.c_str()), nullptr};
        int failed = ::posix_spawnp(&portal_, python.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (failed) {
            portal_ = 0;
            ::close(pipe_fds[0]);
            return false;
        }
        FILE* out = ::fdopen(pipe_fds[0], "r");
        char line[64] = {};
        // Counts as started only when the first line the script prints begins with "ready".
        // Reading blocks until that line arrives or the pipe closes.
        bool ready = out && std::fgets(line, sizeof line, out) && std::string_view(line).starts_with("ready");
        if (out) std::fclose(out);
        return ready;
    }

    std::string address_;
    std::string missing_script_;
    pid_t daemon_ = 0;
    pid_t portal_ = 0;
    GDBusConnection* bus_ = nullptr;
};

// Runs the default main context until `done` holds or 5 s have passed.
template <class F>
bool spin_until(F done) {
    // Each pass runs one non-blocking iteration of the main context and then sleeps 1 ms. The
    // deadline is checked before every pass, so if done() already holds on entry, the function
    // returns true at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

platform::Accelerator combo(const char* text) { return *platform::parse_accelerator(text); }

}  // namespace

// A missing portal script is a hard failure, while a bus that could not be opened only skips the
// test. The braceless if lets GTEST_SKIP return from the test only in that second case.
#define NEED_BUS(b)                                                                     \
    ASSERT_EQ((b).missing_script(), "") << "the stand-in portal's script is not there"; \
    if (!(b).bus())                                                                     \
    GTEST_SKIP() << "no private session bus, or no Python D-Bus bindings for "          \
                    "the stand-in portal"

TEST(PortalGlobalShortcut, TriggersInThePortalsForm) {
    // In the portal's form, the letter key is lowercase, Super becomes LOGO and is placed after
    // SHIFT, NumAdd becomes KP_Add, and PageDown becomes Next.
    EXPECT_EQ(host::portal_trigger(combo("Ctrl+Alt+N")), "CTRL+ALT+n");
    EXPECT_EQ(host::portal_trigger(combo("Super+Shift+F5")), "SHIFT+LOGO+F5");
    EXPECT_EQ(host::portal_trigger(combo("Alt+NumAdd")), "ALT+KP_Add");
    EXPECT_EQ(host::portal_trigger(combo("Ctrl+PageDown")), "CTRL+Next");
}

TEST(PortalGlobalShortcut, ActivatedIsThePressDeactivatedTheRelease) {
    PortalBus portal(true);
    NEED_BUS(portal);
    auto service = host::connect_portal_global_shortcut(portal.bus());
    ASSERT_NE(service, nullptr);

    std::vector<std::pair<std::string, State>> seen;
    auto record = [&](const platform::Accelerator& a, State s) { seen.emplace_back(std::string(a.key), s); };
    // Registering binds the trigger at the portal, which Bound then reports.
    ASSERT_TRUE(service->register_shortcut(combo("Ctrl+Alt+N"), record));
    EXPECT_EQ(portal.bound(), std::vector<std::string>{"CTRL+ALT+n"});

    // Press should reach the callback as pressed and Release as released. Both carry the
    // accelerator's key name, KeyN, rather than the portal's trigger text.
    portal.call("Press", "CTRL+ALT+n");
    portal.call("Release", "CTRL+ALT+n");
    // The portal's signals are delivered through the default main context, so it must be spun
    // before the callback sees them.
    ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, State>>{{"KeyN", State::pressed}, {"KeyN", State::released}}));

    // Unregistered: its session is closed, and the portal's signals reach nobody.
    ASSERT_TRUE(service->unregister_shortcut(combo("Ctrl+Alt+N")));
    EXPECT_EQ(portal.bound(), std::vector<std::string>{});
    // A second unregister of a combo that is no longer registered returns false.
    EXPECT_FALSE(service->unregister_shortcut(combo("Ctrl+Alt+N")));
}

TEST(PortalGlobalShortcut, ADeclinedBindingIsARegistrationError) {
    PortalBus portal(true);
    NEED_BUS(portal);
    auto service = host::connect_portal_global_shortcut(portal.bus());
    ASSERT_NE(service, nullptr);
    // Refuse makes the portal decline CTRL+ALT+j. That registration fails, a later registration of
    // another key still succeeds, and only that other key ends up bound.
    portal.call("Refuse", "CTRL+ALT+j");
    EXPECT_FALSE(service->register_shortcut(combo("Ctrl+Alt+J"), [](auto&, auto) {}));
    EXPECT_TRUE(service->register_shortcut(combo("Ctrl+Alt+K"), [](auto&, auto) {}));
    EXPECT_EQ(portal.bound(), std::vector<std::string>{"CTRL+ALT+k"});
}

TEST(PortalGlobalShortcut, NoPortalNoService) {
    // The bus runs without the portal, so connecting must give nullptr rather than a service that
    // cannot work.
    PortalBus bare(false);
    NEED_BUS(bare);
    EXPECT_EQ(host::connect_portal_global_shortcut(bare.bus()), nullptr);
}
