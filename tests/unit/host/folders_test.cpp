#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "host/folders.hpp"

using namespace norvel::host;

namespace {

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Env() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(Folders, XdgVariablesWinWhenAbsolute) {
    Env env;
    env.set("HOME", "/home/ann");
    env.set("XDG_CONFIG_HOME", "/tmp/cfg");
    env.set("XDG_CACHE_HOME", "relative/cache");  // ignored: not absolute
    env.set("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(app_folder(BaseDir::config, "app.norvel.dev").value(), "/tmp/cfg/app.norvel.dev");
    EXPECT_EQ(app_folder(BaseDir::cache, "app.norvel.dev").value(), "/home/ann/.cache/app.norvel.dev");
    EXPECT_EQ(app_folder(BaseDir::data, "app.norvel.dev").value(), "/home/ann/.local/share/app.norvel.dev");
}

TEST(Folders, WithoutHomeOrVariableThereIsNoFolder) {
    Env env;
    env.set("HOME", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    auto folder = app_folder(BaseDir::config, "app.norvel.dev");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("HOME"), std::string::npos);
}

TEST(Folders, TheResourceFolderHoldsTheExecutable) {
    auto folder = executable_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(std::filesystem::exists(*folder / "unit_host"));
}
