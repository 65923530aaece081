/*
 * Checks that once the fake app's runtime is stopped, four vault commands (zip export, git status,
 * open and reveal) each answer an error made of their own prefix followed by the runtime's
 * cancelled text. A table of handler, arguments and prefix drives one call per row. The test also
 * checks that no cache folder is made.
 */
#include <gtest/gtest.h>

#include "host/api/command.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/scratch_folder.hpp"
#include "vault/desktop_open.hpp"
#include "vault/git_status.hpp"
#include "vault/zip_export.hpp"

using namespace norvel;

// A runtime that is shutting down runs no background work: each command answers its own text.
TEST(CancelledTask, EachCommandAnswersItsText) {
    test::ScratchFolder dir;
    test::FakeApp app;
    app.cache = dir / "cache";
    // Stopping the runtime before any call makes every command's background task come back
    // cancelled.
    app.runtime().stop();
    struct Case {
        host::Handler command;
        nlohmann::json args;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {vault::vault_export_zip, {{"vault", dir.str()}}, "export task failed: "},
        {vault::vault_git_status, {{"vault", dir.str()}}, "git status failed: "},
        {vault::vault_open, {{"vault", dir.str()}, {"path", "a.md"}}, "open task failed: "},
        {vault::vault_reveal, {{"vault", dir.str()}}, "reveal task failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        host::Call call;
        call.payload = host::Payload{c.args};
        call.app = &app;
        auto answer = c.command(call);
        EXPECT_EQ(answer.kind, host::Answer::Kind::error);
        EXPECT_EQ(answer.text, c.prefix + host::Runtime::cancelled);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
}
