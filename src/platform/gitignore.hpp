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

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::platform {

namespace detail {

// A pattern compiled for matching: one step per thing that matches a character ("a", "?",
// "[...]"), per star run and, before a "**/" that may stand for no folder, one step that may
// skip it. The matcher keeps the set of steps it may stand at as bits, moved on by a character
// with a few operations per word, so a match costs at most the pattern's steps times the text's
// length (over 64) whatever the stars are. The meaning is git's: its recursion tries every split
// of every star that its own rules allow, which is what the set follows (its early exits leave
// the answer as it is).
class Glob {
public:
    // With `pathname`, "*", "?" and classes stop at "/" and "**" is recognised; a star run at
    // `start` counts as standing at the start of the pattern. Why the pattern can never match
    // goes to `why` when it cannot.
    static Glob compile(std::string_view pat, bool pathname, std::size_t start, const char*& why);

    std::size_t words() const { return words_; }
    // The set before any text: the first step and what it reaches without a character.
    void start(std::span<std::uint64_t> at) const;
    // Moves `at` past the characters of `text`; false when no step is left.
    bool advance(std::span<std::uint64_t> at, std::string_view text) const;
    bool accepts(std::span<const std::uint64_t> at) const { return (at[steps_ / 64] >> (steps_ % 64)) & 1; }

private:
    void close_over(std::span<std::uint64_t> at) const;

    std::size_t steps_ = 0;
    std::size_t words_ = 1;
    bool pathname_ = false;
    // Bytes that every step treats alike share a group; moves_ holds, per group, the steps that
    // take such a byte and go on to the next step.
    std::array<std::uint8_t, 256> group_{};
    std::vector<std::uint64_t> moves_;
    std::vector<std::uint64_t> stars_;     // star steps (they stay on any byte but "/")
    std::vector<std::uint64_t> crossing_;  // star steps that stay on "/" too
    std::vector<std::uint64_t> skips_;     // steps that lead past a "**/" or into it
};

}  // namespace detail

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

    // The same match taken one folder at a time, for a walk that goes down a deep tree: a
    // position (position_words() words) holds where the patterns with a "/" stand after the
    // folders entered so far, so that each entry costs the patterns times its own name, not
    // times its whole path. start() is the rules' own folder; enter() moves `from` into its
    // sub-folder `folder` (`to` may be `from`); match() asks about the entry `name` there.
    std::size_t position_words() const { return position_words_; }
    void start(std::span<std::uint64_t> at) const;
    void enter(std::span<const std::uint64_t> from, std::string_view folder, std::span<std::uint64_t> to) const;
    IgnoreMatch match(std::span<const std::uint64_t> at, std::string_view name, bool is_dir) const;

    bool empty() const { return patterns_.empty(); }
    const std::vector<GitignoreProblem>& problems() const { return problems_; }
    // "line 3: unclosed character class in `[ab`" for the first problem; empty when there is none.
    std::string problem_text() const;

private:
    enum class Kind : std::uint8_t { name_literal, name_suffix, name_glob, path_glob };
    struct Pattern {
        std::string glob;  // without the leading "!" and the trailing "/"
        detail::Glob compiled;
        std::size_t offset;  // of a path pattern's words in a position
        Kind kind;
        bool negative;
        bool dir_only;
    };
    // With `paths` false only the patterns without a "/" are asked (an empty path).
    IgnoreMatch decide(std::span<const std::uint64_t> at, std::string_view name, bool is_dir, bool paths) const;

    std::vector<Pattern> patterns_;
    std::vector<GitignoreProblem> problems_;
    std::size_t position_words_ = 0;
};

// The largest ignore file read_gitignore reads, far above any real one.
inline constexpr std::size_t MAX_GITIGNORE_SIZE = std::size_t{100} << 20;

// Reads and compiles the ignore file `name` (one component) in the folder `dir_fd`. As for git,
// only a regular file holds rules: a name that is missing, a symbolic link (never followed), a
// FIFO, a device, a socket or a folder gives no rules, and so does a file of more than
// MAX_GITIGNORE_SIZE bytes. Nothing blocks on what the name turns out to be. The error is the
// errno of a failed open or read.
std::expected<GitignoreRules, int> read_gitignore(int dir_fd, const char* name);

// git's wildcard match ("wildmatch"): with `pathname`, "*", "?" and classes stop at "/" and
// "**" is recognised; without it, every star run matches any text. Exposed for tests.
bool wildcard_match(std::string_view pattern, std::string_view text, bool pathname);

// The bytes of text that patterns have been matched against on this thread so far, each byte
// once per pattern that looked at it: what matching has cost a walk, for tests.
std::size_t bytes_matched_on_this_thread();

}  // namespace norvel::platform
