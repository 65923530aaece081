#pragma once
// git itself as the oracle for .gitignore semantics: `git check-ignore --no-index` on a work
// tree, with a throw-away repository and no user or system configuration.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.hpp"

namespace norvel::test {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// Whether git ignores each path (relative to `work_tree`; a path that does not exist counts as a
// file, its parents as folders). Empty when git cannot be run.
inline std::optional<std::vector<bool>> git_check_ignore(const std::filesystem::path& work_tree,
                                                         const std::vector<std::string>& paths) {
    ScratchFolder aux;
    auto repo = aux.mkdir("repo");
    auto home = aux.mkdir("home");
    std::string user = "HOME=" + shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home) + " GIT_CONFIG_NOSYSTEM=1";
    std::string env = user + " GIT_DIR=" + shell_quote(repo) + " GIT_WORK_TREE=" + shell_quote(work_tree);
    if (std::system((user + " git init -q --bare " + shell_quote(repo) + " >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    std::string input;
    for (const auto& p : paths) {
        input += p;
        input.push_back('\0');
    }
    auto in = aux.write("in", input);
    std::string cmd = "cd " + shell_quote(work_tree) + " && " + env +
                      " git -c core.excludesFile=/dev/null check-ignore --no-index --stdin -z -v -n < " +
                      shell_quote(in) + " 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    // Records of four NUL-terminated fields: source, line, pattern, path.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == '\0') {
            fields.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    if (fields.size() != paths.size() * 4) return std::nullopt;
    std::vector<bool> ignored;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string& pattern = fields[k * 4 + 2];
        ignored.push_back(!pattern.empty() && pattern[0] != '!');
    }
    return ignored;
}

}  // namespace norvel::test
