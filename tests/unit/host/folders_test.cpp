/*
 * Checks how the host picks folders from environment variables: an absolute XDG variable names its
 * base folder, while a relative, empty or unset one falls back to a folder under HOME. Without
 * HOME or the variable there is no folder, only an error. Each test sets its variables through an
 * Env object, where nullptr means unset, and the last test runs the same absolute-only rule over
 * TMPDIR, XDG_RUNTIME_DIR and HOME at once.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/folders.hpp"
#include "platform/executable.hpp"
#include "platform/user_folders.hpp"
#include "tests/support/env.hpp"

using namespace norvel::host;
using norvel::test::Env;

TEST(Folders, XdgVariablesWinWhenAbsolute) {
    Env env;
    env.set("HOME", "/home/ann");
    env.set("XDG_CONFIG_HOME", "/tmp/cfg");
    env.set("XDG_CACHE_HOME", "relative/cache");  // ignored: not absolute
    env.set("XDG_DATA_HOME", nullptr);
    // XDG_CONFIG_HOME is absolute, so the app folder sits directly under it: /tmp/cfg joined with
    // the label gives /tmp/cfg/app.norvel.dev.
    EXPECT_EQ(app_folder(norvel::platform::XdgBase::config, "app.norvel.dev").value(), "/tmp/cfg/app.norvel.dev");
    // The relative XDG_CACHE_HOME is passed over, so the cache falls back to HOME plus .cache.
    EXPECT_EQ(app_folder(norvel::platform::XdgBase::cache, "app.norvel.dev").value(),
              "/home/ann/.cache/app.norvel.dev");
    // XDG_DATA_HOME is unset, which gives HOME plus .local/share.
    EXPECT_EQ(app_folder(norvel::platform::XdgBase::data, "app.norvel.dev").value(),
              "/home/ann/.local/share/app.norvel.dev");
}

TEST(Folders, WithoutHomeOrVariableThereIsNoFolder) {
    Env env;
    env.set("HOME", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    auto folder = app_folder(norvel::platform::XdgBase::config, "app.norvel.dev");
    ASSERT_FALSE(folder);
    // The error must name HOME, the variable that would have supplied the fallback.
    EXPECT_NE(folder.error().find("HOME"), std::string::npos);
}

TEST(Folders, TheResourceFolderHoldsTheExecutable) {
    auto folder = norvel::platform::executable_folder();
    ASSERT_TRUE(folder) << folder.error();
    // This only holds when the running test binary is named unit_host.
    EXPECT_TRUE(std::filesystem::exists(*folder / "unit_host"));
}

// Every folder variable counts only when absolute: the path service's "temp" and the conversion's
// scratch parent read TMPDIR through the same rule, the tray's icon folder XDG_RUNTIME_DIR.
TEST(Folders, OnlyAbsoluteVariablesNameAFolder) {
    struct Case {
        const char* value;  // nullptr: unset
        std::optional<std::string> named;
    };
    // Unset, empty, bare relative and dot-relative values are all rejected; only /var/t is taken
    // as it stands.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt}, {"", std::nullopt},   {"tmp", std::nullopt},
        {"./tmp", std::nullopt}, {"/var/t", "/var/t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        Env env;
        env.set("TMPDIR", c.value);
        env.set("XDG_RUNTIME_DIR", c.value);
        env.set("HOME", c.value);
        // A rejected value still leaves temp_folder with /tmp, while runtime_folder and
        // home_folder give no value at all. For example, "tmp" gives /tmp, nullopt and nullopt.
        EXPECT_EQ(norvel::platform::temp_folder(), c.named.value_or("/tmp"));
        EXPECT_EQ(norvel::platform::runtime_folder(), c.named);
        EXPECT_EQ(norvel::platform::home_folder(), c.named);
    }
}
