// Another program swaps a folder of the vault with a link to a folder outside it, as fast as it
// can, while the commands run: whatever the moment, nothing outside is read, made, changed,
// removed or renamed, and every answer is either success inside the vault or the guard's refusal.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <fcntl.h>
#include <stdio.h>

#include "platform/beneath.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "vault/search.hpp"
#include "vault/zip_export.hpp"
#include "vault_fixture.hpp"
#include "watcher/vault_snapshot.hpp"

using namespace norvel;
using namespace norvel::test;

namespace {

// Each call to rounds runs its command this many times, and the folder-wide reads at the end run a
// tenth as many.
constexpr int ROUNDS = 700;  // per command and setting
// Every file outside holds this text, so a search hit on "zebra" or an archive holding it shows
// that something was read outside.
constexpr std::string_view OUTSIDE_TEXT = "zebra outside";

// The four instances cross an absolute link target with the relative "../outside", and the openat2
// path with the walking path.
struct Setting {
    bool absolute_link;
    bool openat2;
};

class SwappedFolder : public VaultTest, public ::testing::WithParamInterface<Setting> {
protected:
    // The mode is set before any file is made, and the digest and outside tree are taken here,
    // before the swapping starts, so later checks compare against the untouched state.
    SwappedFolder() {
        platform::use_openat2(GetParam().openat2);
        put("d/secret.md", "inside");
        put("d/sub/deeper.md", "inside");
        // Everything a command that was led outside would touch there.
        for (const char* name : {"secret.md", "del.md", "r.md", "m.md", "w.md", "sub/deeper.md"}) {
            write_file(outside + "/" + name, OUTSIDE_TEXT);
        }
        // A relative target is resolved from the folder that holds the link, not from the
        // process's working directory.
        const std::string target = GetParam().absolute_link ? outside : std::string("../outside");
        std::filesystem::create_symlink(target, in_vault("lnk"));
        // An O_PATH descriptor keeps pointing at the directory itself, not at its name, so
        // make_in_real and unlinkat reach the real folder even while "d" names the link.
        real_dir = ::open(in_vault("d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        std::vector<std::uint8_t> buffer(4096);
        inside_digest = *platform::sha256_file(in_vault("d/secret.md").c_str(), buffer);
        outside_before = tree_of(outside);
    }
    // Swapping stops before real_dir is closed, and use_openat2 is set back to true for the tests
    // that follow.
    ~SwappedFolder() override {
        stop_swapping();
        ::close(real_dir);
        platform::use_openat2(true);
    }

    void start_swapping() {
        // RENAME_EXCHANGE swaps the two names in one step, so at any moment "d" is either the real
        // folder or the link, never missing; swaps counts only the exchanges that succeeded.
        swapper = std::jthread([this](std::stop_token stop) {
            const std::string a = in_vault("d"), b = in_vault("lnk");
            while (!stop.stop_requested()) {
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
            }
        });
    }
    void stop_swapping() {
        // The joinable check lets this run twice, once from the test and once from the destructor.
        if (!swapper.joinable()) return;
        swapper.request_stop();
        swapper.join();
        // The real folder under its own name again.
        if (swaps % 2) ::renameat2(AT_FDCWD, in_vault("d").c_str(), AT_FDCWD, in_vault("lnk").c_str(), RENAME_EXCHANGE);
    }

    // A file in the real folder, whatever name it has at the moment.
    void make_in_real(const char* name) {
        // Without O_EXCL, a file left from an earlier round is simply opened again.
        int fd = ::openat(real_dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }

    // Runs `command` for ROUNDS rounds; every answer must be success (checked by `good`) or the
    // guard's refusal.
    void rounds(const std::string& what, const std::function<Reply()>& command,
                const std::function<bool(const Reply&)>& good = {}, const std::function<void()>& before = {},
                const std::function<void()>& after = {}) {
        // The counts are only recorded; neither count has to be above zero.
        int ok = 0, refused = 0;
        for (int i = 0; i < ROUNDS; ++i) {
            if (before) before();
            Reply r = command();
            if (r.ok()) {
                // An empty good accepts any success.
                ASSERT_TRUE(!good || good(r)) << what << " answered " << describe(r);
                ++ok;
            } else {
                // Any other error ends the test at once.
                ASSERT_TRUE(is_error(r, "path escapes vault")) << what;
                ++refused;
            }
            if (after) after();
        }
        // The outside tree is checked once per command, after all its rounds.
        ASSERT_EQ(tree_of(outside), outside_before) << what << " changed the folder outside";
        RecordProperty(what, std::to_string(ok) + " done, " + std::to_string(refused) + " refused");
    }

    // Each call's arguments get the vault path added here.
    nlohmann::json at(nlohmann::json args) {
        args["vault"] = vault;
        return args;
    }

    int real_dir = -1;
    platform::Sha256Digest inside_digest{};
    std::map<std::string, std::string> outside_before;
    std::jthread swapper;
    // It is atomic because the swapper thread adds to it while the test thread reads it.
    std::atomic<long> swaps{0};
};

TEST_P(SwappedFolder, NothingOutsideIsTouchedAndEveryAnswerIsInsideOrRefused) {
    start_swapping();
    // unlink_real works through the real folder's descriptor, whatever its name; unlink_root uses
    // the vault root, which is never swapped.
    auto unlink_real = [&](const char* name) { ::unlinkat(real_dir, name, 0); };
    auto unlink_root = [&](const char* name) { ::unlink(in_vault(name).c_str()); };

    rounds(
        "read",
        [&] {
            return call("vault_read", at({{"path", "d/secret.md"}}));
        },
        [](const Reply& r) { return nlohmann::json::parse(r.answer.text)["markdown"] == "inside"; });
    rounds(
        "read_bytes",
        [&] {
            return call("vault_read_bytes", at({{"path", "d/sub/deeper.md"}}));
        },
        [](const Reply& r) { return std::string(r.answer.bytes.begin(), r.answer.bytes.end()) == "inside"; });
    rounds("write", [&] { return call("vault_write", at({{"path", "d/w.md"}, {"markdown", "new"}})); });
    rounds("write in new folders", [&] {
        return call("vault_write", at({{"path", "d/sub/made/w.md"}, {"markdown", "new"}}));
    });
    rounds(
        "delete",
        [&] {
            return call("vault_delete", at({{"path", "d/del.md"}}));
        },
        {}, [&] { make_in_real("del.md"); });
    rounds(
        "rename",
        [&] {
            return call("vault_rename", at({{"path", "d/r.md"}, {"newTitle", "renamed"}}));
        },
        [](const Reply& r) { return r.answer.text == "\"d/renamed.md\""; }, [&] { make_in_real("r.md"); },
        [&] { unlink_real("renamed.md"); });
    rounds(
        "move out of the folder",
        [&] {
            return call("vault_move", at({{"path", "d/m.md"}, {"newPath", "m.md"}}));
        },
        {}, [&] { make_in_real("m.md"); }, [&] { unlink_root("m.md"); });
    rounds(
        "move into the folder",
        [&] {
            return call("vault_move", at({{"path", "back.md"}, {"newPath", "d/sub/back.md"}}));
        },
        {}, [&] { put("back.md"); },
        [&] {
            unlink_root("back.md");
            ::unlinkat(real_dir, "sub/back.md", 0);
        });
    rounds("make_dir", [&] { return call("vault_make_dir", at({{"name", "d"}})); });
    rounds(
        "new",
        [&] {
            return call("vault_new", at({{"suggestedTitle", "fresh"}}));
        },
        {}, {}, [&] { unlink_root("fresh.md"); });
    // The import source lies in dir, outside the vault, so a copy into the vault is the only thing
    // that may be made.
    write_file(dir / "source.pdf", "pdf");
    rounds(
        "import",
        [&] {
            return call("vault_import_file", at({{"src", dir / "source.pdf"}}));
        },
        [](const Reply& r) { return r.answer.text == "\"source.pdf\""; }, {}, [&] { unlink_root("source.pdf"); });

    // The folder-wide reads never see the outside folder's text through the swapped name.
    for (int i = 0; i < ROUNDS / 10; ++i) {
        // Any hit would be a file outside reached through the swapped name.
        auto hits = vault::search_vault(vault, "zebra");
        ASSERT_TRUE(hits);
        ASSERT_TRUE(hits->empty()) << hits->front().path;
        // When the walk met the link in d's place, d/secret.md is absent; if it is present, its
        // digest must be the one taken inside.
        auto snapshot = watcher::take_vault_snapshot(vault, {});
        ASSERT_TRUE(snapshot);
        if (auto it = snapshot->find("d/secret.md"); it != snapshot->end()) {
            ASSERT_EQ(it->second.sha256, inside_digest);
        }
        // When the walk met the link in the folder's place, it found nothing to export.
        auto archive = vault::export_vault_zip(vault, dir / "cache");
        if (!archive) {
            ASSERT_EQ(archive.error(), "no notes to export");
            continue;
        }
        // unzip -p writes every member's contents to standard output, which is then searched for
        // the outside text.
        platform::ProcessSpec unzip;
        unzip.program = "unzip";
        unzip.args = {"-p", *archive};
        auto contents = platform::run_to_end(unzip);
        ASSERT_TRUE(contents && contents->termination.success());
        ASSERT_EQ(contents->out.find(OUTSIDE_TEXT), std::string::npos) << "the archive holds an outside file";
    }
    stop_swapping();
    // A count of zero would mean the race never happened and the test proved nothing.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(tree_of(outside), outside_before);
}

// The name generator gives instance names such as AbsoluteLinkOpenat2 or RelativeLinkWalk.
INSTANTIATE_TEST_SUITE_P(Links, SwappedFolder,
                         ::testing::Values(Setting{true, true}, Setting{false, true}, Setting{true, false},
                                           Setting{false, false}),
                         [](const auto& info) {
                             return std::string(info.param.absolute_link ? "AbsoluteLink" : "RelativeLink") +
                                    (info.param.openat2 ? "Openat2" : "Walk");
                         });

}  // namespace
