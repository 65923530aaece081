#pragma once
// A temporary vault per test, with a folder outside it, a fake host to call commands on, and a
// picture of the whole tree to show that a refused call changed nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/call_helpers.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_folder.hpp"

namespace norvel::test {

// Every entry below `root` without following links: kind, mode, and content or link target.
inline std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return tree;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode)) {
            what += std::filesystem::read_symlink(path, ec).string();
        } else if (S_ISREG(st.st_mode)) {
            what += read_file(path).value_or("<unreadable>");
        }
        tree[path.substr(root.size())] = what;
    }
    return tree;
}

inline std::string describe(const Reply& r) {
    if (!r.answered) return "<no answer>";
    switch (r.answer.kind) {
        case host::Answer::Kind::error: return "error: " + r.answer.text;
        case host::Answer::Kind::bytes: return "bytes: " + std::string(r.answer.bytes.begin(), r.answer.bytes.end());
        default: return r.answer.text;
    }
}

class VaultTest : public ::testing::Test {
protected:
    VaultTest() : vault(dir / "vault"), outside(dir / "outside") {
        std::filesystem::create_directories(vault);
        std::filesystem::create_directories(outside);
    }

    std::string in_vault(const std::string& relative) const { return vault + "/" + relative; }
    void put(const std::string& relative, std::string_view content = "") { write_file(in_vault(relative), content); }
    std::optional<std::string> get(const std::string& relative) const { return read_file(in_vault(relative)); }
    bool exists(const std::string& relative) const {
        struct stat st;
        return ::lstat(in_vault(relative).c_str(), &st) == 0;
    }
    void link(const std::string& target, const std::string& relative) {
        std::filesystem::create_symlink(target, in_vault(relative));
    }
    // The whole temporary folder: the vault and what lies beside it.
    std::map<std::string, std::string> tree() const { return tree_of(dir.str()); }

    Reply call(const std::string& name, nlohmann::json args) { return invoke(app, name, std::move(args)); }

    ScratchFolder dir;
    std::string vault, outside;
    FakeApp app;
};

// The answer is the error text `want`, exactly.
inline ::testing::AssertionResult is_error(const Reply& r, const std::string& want) {
    if (r.answered && r.answer.kind == host::Answer::Kind::error && r.answer.text == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "answered " << describe(r) << "\n  wanted error: " << want;
}

// The answer is the JSON value `want` (compact text), exactly.
inline ::testing::AssertionResult is_json(const Reply& r, const std::string& want) {
    if (r.answered && r.answer.kind == host::Answer::Kind::json && r.answer.text == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "answered " << describe(r) << "\n  wanted: " << want;
}

#define EXPECT_ERROR(reply, want) EXPECT_TRUE(::norvel::test::is_error((reply), (want)))
#define EXPECT_JSON(reply, want) EXPECT_TRUE(::norvel::test::is_json((reply), (want)))

}  // namespace norvel::test
