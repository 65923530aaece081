#pragma once
// The rules of one ignore file in git's gitignore format, compiled once and matched many times.
//
// Matching follows git itself: the last matching pattern of the file wins, "!" re-includes, a
// pattern without an inner "/" matches the last component at any depth, any other pattern is
// anchored to the folder that holds the file, a trailing "/" matches folders only, "*", "?" and
// "[...]" (ranges, "!"/"^" negation, "[:class:]") never match "/", "**" between slashes or at
// either end crosses folders, and "\" escapes the next character. Comparison is byte-wise and
// case-sensitive. Patterns git could never match because they are malformed (an unclosed "[",
// an unknown "[:class:]", a trailing "\") match nothing here either, and are reported.
//
// Which files apply to a path (the nearest folder with a matching pattern deciding, nothing
// re-included below an excluded folder) is the caller's walk; this unit knows one file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::platform {

enum class IgnoreMatch : std::uint8_t {
    none,     // no pattern of the file matches
    ignore,   // the last matching pattern excludes the path
    include,  // the last matching pattern is a "!" pattern
};

struct GitignoreProblem {
    std::size_t line;     // 1-based
    std::string pattern;  // the line as written (trailing CR and spaces removed)
    std::string reason;
};

class GitignoreRules {
public:
    GitignoreRules() = default;

    // Compiles the text of one ignore file. Malformed patterns are kept out and listed in problems().
    static GitignoreRules parse(std::string_view text);

    // `path`: the entry's path below the folder that holds the file ("/"-separated, no leading or
    // trailing "/"); `is_dir`: whether the entry is a folder.
    IgnoreMatch match(std::string_view path, bool is_dir) const;

    bool empty() const { return patterns_.empty(); }
    const std::vector<GitignoreProblem>& problems() const { return problems_; }
    // "line 3: unclosed character class in `[ab`" for the first problem; empty when there is none.
    std::string problem_text() const;

private:
    enum class Kind : std::uint8_t { name_literal, name_suffix, name_glob, path_glob };
    struct Pattern {
        std::string glob;         // without the leading "!" and the trailing "/"
        std::size_t literal_len;  // length of the leading part without glob characters
        Kind kind;
        bool negative;
        bool dir_only;
    };
    static bool matches(const Pattern& p, std::string_view path, std::string_view name);

    std::vector<Pattern> patterns_;
    std::vector<GitignoreProblem> problems_;
};

// Reads and compiles the ignore file `name` in the folder `dir_fd` (symbolic links followed).
// The error is the errno of the failed open or read.
std::expected<GitignoreRules, int> read_gitignore(int dir_fd, const char* name);

// git's wildcard match ("wildmatch"): with `pathname`, "*", "?" and classes stop at "/" and
// "**" is recognised; without it, every star run matches any text. Exposed for tests.
bool wildcard_match(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace norvel::platform
