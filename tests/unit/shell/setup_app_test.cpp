#include <gtest/gtest.h>

#include <filesystem>

#include "shell/setup_app.hpp"
#include "shell/shortcut_state.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"
#include "watcher/watch_registry.hpp"

using namespace norvel;

TEST(SetupApp, PutsTheSharedStateInPlaceAndWritesNothing) {
    test::ScratchFolder config;
    test::FakeApp app;
    app.config = config.path();
    ASSERT_TRUE(shell::setup_app(app));

    ASSERT_NE(app.state().get<watcher::WatchRegistry>(), nullptr);
    auto* shortcut = app.state().get<shell::engagement::ShortcutStateData>();
    ASSERT_NE(shortcut, nullptr);
    {
        auto [lock, accelerator] = shortcut->lock();
        EXPECT_FALSE(*accelerator);  // nothing registered until the shortcut service takes one
    }
    // The state commands look up is there before the first call.
    EXPECT_TRUE(test::invoke(app, "vault_watch_stop", {{"vault", config.str()}}).ok());
    // Start-up reads the stored shortcut but never writes it, not even the default.
    EXPECT_TRUE(std::filesystem::is_empty(config.path()));
}

TEST(SetupApp, GoesOnWithoutAConfigurationFolder) {
    test::FakeApp app;  // config_dir() fails
    EXPECT_TRUE(shell::setup_app(app));
    EXPECT_NE(app.state().get<shell::engagement::ShortcutStateData>(), nullptr);
}
