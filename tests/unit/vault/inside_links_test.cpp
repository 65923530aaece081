// Links that stay inside the vault lead every command where they point, relative and absolute
// ones alike, with openat2 and with the walk older systems get.

#include <gtest/gtest.h>

#include "platform/beneath.hpp"
#include "vault_fixture.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

struct Setting {
    const char* link;  // the name of a link to "notes"
    bool openat2;
};

class InsideLinks : public VaultTest, public ::testing::WithParamInterface<Setting> {
protected:
    InsideLinks() {
        platform::use_openat2(GetParam().openat2);
        put("notes/a.md", "a");
        link("notes", "rel");
        link(std::filesystem::canonical(vault).string() + "/notes", "abs");
        link("rel", "chained");
        // Out of the vault by name and back in.
        link("../vault/notes", "round");
    }
    ~InsideLinks() override { platform::use_openat2(true); }

    nlohmann::json at(nlohmann::json args) {
        args["vault"] = vault;
        return args;
    }
};

TEST_P(InsideLinks, EveryCommandFollowsThem) {
    const std::string l = GetParam().link;
    auto read = call("vault_read", at({{"path", l + "/a.md"}}));
    ASSERT_TRUE(read.ok()) << describe(read);
    EXPECT_EQ(nlohmann::json::parse(read.answer.text)["markdown"], "a");

    EXPECT_TRUE(call("vault_write", at({{"path", l + "/new/w.md"}, {"markdown", "w"}})).ok());
    EXPECT_EQ(get("notes/new/w.md"), "w");
    EXPECT_JSON(call("vault_rename", at({{"path", l + "/new/w.md"}, {"newTitle", "v"}})),
                nlohmann::json(l + "/new/v.md").dump());
    EXPECT_JSON(call("vault_move", at({{"path", l + "/new/v.md"}, {"newPath", l + "/deeper/v.md"}})),
                nlohmann::json(l + "/deeper/v.md").dump());
    EXPECT_EQ(get("notes/deeper/v.md"), "w");
    EXPECT_JSON(call("vault_move", at({{"path", l + "/deeper/v.md"}, {"newPath", "top.md"}})), "\"top.md\"");
    EXPECT_JSON(call("vault_move", at({{"path", "top.md"}, {"newPath", l + "/top.md"}})),
                nlohmann::json(l + "/top.md").dump());
    EXPECT_JSON(call("vault_delete", at({{"path", l + "/top.md"}})), "null");
    EXPECT_FALSE(exists("notes/top.md"));
    EXPECT_JSON(call("vault_make_dir", at({{"name", l}})), nlohmann::json(l).dump());
    // The link itself is what a delete removes.
    EXPECT_JSON(call("vault_delete", at({{"path", l}})), "null");
    EXPECT_FALSE(exists(l));
    EXPECT_EQ(get("notes/a.md"), "a");
}

INSTANTIATE_TEST_SUITE_P(Kinds, InsideLinks,
                         ::testing::Values(Setting{"rel", true}, Setting{"abs", true}, Setting{"chained", true},
                                           Setting{"round", true}, Setting{"rel", false}, Setting{"abs", false},
                                           Setting{"chained", false}, Setting{"round", false}),
                         [](const auto& info) {
                             return std::string(info.param.link) + (info.param.openat2 ? "Openat2" : "Walk");
                         });

}  // namespace
