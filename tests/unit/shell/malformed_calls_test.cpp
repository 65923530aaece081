// Every command of the program, called with arguments of the wrong kind or out of range, is
// answered and leaves the vault as it was.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "shell/setup_app.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"
#include "watcher/watch_loop.hpp"

using namespace norvel;
namespace fs = std::filesystem;

namespace {

// Path -> content (or "/" for a folder) of everything below `root`.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            out[rel] = "/";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            out[rel] = text.str();
        }
    }
    return out;
}

// Every argument name a command takes.
const std::vector<std::string> KEYS = {"vault",    "path", "newPath", "markdown", "expectedMtime", "suggestedTitle",
                                       "newTitle", "name", "src",     "query",    "paths"};

// Calls every command with each payload and checks that each is answered.
void call_every_command(test::FakeApp& app, const std::vector<std::pair<std::string, nlohmann::json>>& payloads,
                        const fs::path& vault) {
    for (auto group : shell::command_groups()) {
        for (const auto& command : group) {
            std::string name(command.name);
            for (const auto& [what, payload] : payloads) {
                auto r = test::invoke(app, name, payload);
                ASSERT_TRUE(r.answered) << name << " with " << what;
            }
            auto r = test::invoke_bytes(app, name, {0, 1, 2, 0xff});
            ASSERT_TRUE(r.answered) << name << " with a byte body";
            // Stop any watch the calls started (each start counts), and let its thread end before
            // the vault goes.
            for (std::size_t i = 0; i <= payloads.size(); ++i)
                (void)test::invoke(app, "vault_watch_stop", {{"vault", vault.string()}});
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (watcher::running_watch_loops() != 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(watcher::running_watch_loops(), 0u) << "a watch started by " << name << " did not end";
        }
    }
}

class MalformedCalls : public ::testing::Test {
protected:
    void SetUp() override {
        vault_ = home_.path() / "vault";
        fs::create_directories(vault_ / "notes");
        std::ofstream(vault_ / "notes" / "a.md") << "# A\nalpha\n";
        std::ofstream(vault_ / ".gitignore") << "*.log\n";
        std::ofstream(home_.path() / "outside.md") << "outside\n";
        // Relative vault strings name folders below the working folder: keep that one here too.
        fs::create_directories(home_.path() / "cwd");
        previous_cwd_ = fs::current_path();
        fs::current_path(home_.path() / "cwd");
        before_ = tree(home_.path());
        ASSERT_TRUE(shell::setup_app(app_));
    }
    void TearDown() override { fs::current_path(previous_cwd_); }

    test::ScratchFolder home_;
    fs::path vault_;
    fs::path previous_cwd_;
    std::map<std::string, std::string> before_;
    test::FakeApp app_;
};

}  // namespace

TEST_F(MalformedCalls, ArgumentsOfTheWrongKindChangeNothing) {
    const std::vector<nlohmann::json> wrong = {
        nullptr,
        true,
        -1,
        1.5,
        18446744073709551615.0,
        nlohmann::json::array({1, "x"}),
        nlohmann::json::object({{"x", 1}}),
    };
    std::vector<std::pair<std::string, nlohmann::json>> payloads;
    for (const auto& v : wrong) {
        nlohmann::json all = nlohmann::json::object();
        for (const auto& k : KEYS) all[k] = v;
        payloads.emplace_back("every argument " + v.dump(), all);
        // The vault right, everything else wrong: the later arguments are reached too.
        all["vault"] = vault_.string();
        payloads.emplace_back("the vault and " + v.dump(), all);
    }
    payloads.emplace_back("not an object", nlohmann::json::array({vault_.string()}));
    call_every_command(app_, payloads, vault_);
    EXPECT_EQ(tree(home_.path()), before_);
}

// Strings of the right kind that make no usable path, title or name. A command may still make
// something of them (a title is cleaned into a file name, an outside file is imported), but
// only inside the vault, and nothing that was there is changed or removed.
TEST_F(MalformedCalls, BadStringsTouchNothingButNewEntriesInTheVault) {
    const std::vector<std::string> bad_strings = {
        "",
        "..",
        "../outside.md",
        "/etc/hostname",
        std::string("a\0b", 3),
        "\x01\x02",
        "...",
        std::string(100 * 1024, 'x'),
        "notes/../../outside.md",
        "\xff\xfe.md",
        ".",
        "/",
    };
    std::vector<std::pair<std::string, nlohmann::json>> payloads;
    for (const auto& s : bad_strings) {
        nlohmann::json all = nlohmann::json::object();
        for (const auto& k : KEYS) all[k] = s;
        all["vault"] = vault_.string();
        all["expectedMtime"] = 0;
        all["paths"] = nlohmann::json::array({s});
        payloads.emplace_back("the vault and \"" + s.substr(0, 20) + "\"", all);
        // Real folders: the root (listing the whole disk takes long), the working folder, its parent.
        if (s == "/" || s == "." || s == "..") continue;
        all["vault"] = s;
        payloads.emplace_back("the vault itself \"" + s.substr(0, 20) + "\"", all);
    }
    call_every_command(app_, payloads, vault_);
    auto after = tree(home_.path());
    for (const auto& [path, content] : before_) {
        auto it = after.find(path);
        ASSERT_NE(it, after.end()) << path << " was removed";
        EXPECT_EQ(it->second, content) << path << " was changed";
    }
    for (const auto& [path, content] : after)
        EXPECT_TRUE(before_.contains(path) || path.starts_with("vault/"))
            << path.substr(0, 100) << " appeared outside the vault";
}
