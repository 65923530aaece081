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
// What a pattern costs is about what it costs git: its literal head is compared as bytes, a name
// shorter than the least text the pattern can match is passed over unread, and the rest is
// matched by the set of pattern steps that can still match, which stops at the first byte that
// leaves none (see gitignore.cpp). A file's compiled rules take a few times its text.
//
// Which files apply to a path (the nearest folder with a matching pattern deciding, nothing
// re-included below an excluded folder) is the caller's walk; this unit knows one file.

#include <bitset>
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

namespace detail {

// One step of a compiled pattern: a thing that matches a character ("a", "?", "[...]"), a star
// run, before a "**/" that may stand for no folder a step that may skip it, and the end.
struct Step {
    enum class Op : std::uint8_t { byte, any, set, star, skip, end };
    Op op;
    std::uint8_t byte = 0;  // for `byte`
    bool crosses = false;   // for `star`: also "/"
    std::uint32_t set = 0;  // for `set`: its place in the byte sets
};

// The steps of compiled patterns and the byte sets of their bracket expressions.
struct StepProgram {
    std::vector<Step> steps;
    std::vector<std::bitset<256>> sets;
};

}  // namespace detail

class GitignoreRules {
public:
    GitignoreRules() = default;

    // Compiles the text of one ignore file. Malformed patterns are kept out and listed in problems().
    static GitignoreRules parse(std::string_view text);

    // `path`: the entry's path below the folder that holds the file ("/"-separated, no leading or
    // trailing "/"); `is_dir`: whether the entry is a folder.
    IgnoreMatch match(std::string_view path, bool is_dir) const;

    // The same match taken one folder at a time, for a walk that goes down a deep tree: a
    // position holds where the patterns with a "/" stand after the folders entered so far, so
    // that each entry costs the patterns times its own name, not times its whole path. Only the
    // patterns that can still match are held: most drop out at the first folder. A
    // default-made position is the rules' own folder.
    class Position {
    public:
        Position() = default;

    private:
        friend class GitignoreRules;
        // One pattern that can still match below: `matched` bytes of its literal head passed,
        // and once the head is passed, the words `lo`.. of its step set, `words` of them, which
        // follow those of the entries before it in `words_`.
        struct Live {
            std::uint32_t pattern;  // in paths_
            std::uint32_t matched;
            std::uint32_t lo;
            std::uint32_t words;
        };
        bool below_ = false;  // false: the rules' own folder, where every pattern is at its start
        std::vector<Live> live_;
        std::vector<std::uint64_t> words_;
    };
    // Makes `to` (not `from`) the position of the sub-folder `folder` of `from`'s folder.
    void enter(const Position& from, std::string_view folder, Position& to) const;
    // The entry `name` of the position's folder.
    IgnoreMatch match(const Position& at, std::string_view name, bool is_dir) const;

    bool empty() const { return names_.empty() && paths_.empty(); }
    const std::vector<GitignoreProblem>& problems() const { return problems_; }
    // "line 3: unclosed character class in `[ab`" for the first problem; empty when there is none.
    std::string problem_text() const;

private:
    enum class Kind : std::uint8_t { name_literal, name_suffix, name_glob, path };
    // Offsets and sizes in 32 bits keep a file of many short lines small; parse() takes no text
    // of MAX_TEXT bytes or more, which keeps every one of them in range.
    static constexpr std::size_t MAX_TEXT = std::size_t{1} << 31;
    struct Pattern {
        std::uint32_t text;   // its place in text_ (without "!", a leading "/" and the trailing "/")
        std::uint32_t size;   // of the text
        std::uint32_t head;   // bytes of literal text at its start
        std::uint32_t least;  // the least text that it can match
        std::uint32_t steps;  // in program_: the steps of what follows the head
        std::uint32_t order;  // of the pattern in the file: the greater wins
        Kind kind;
        bool negative;
        bool dir_only;
        // A path pattern starting "**/": at the start of every folder below as it is in the
        // rules' own folder, so a position holds it only while it has passed part of a name.
        bool floating;
        // Whether every match goes on after the head (after the "**/" of a floating pattern,
        // for a name) with the byte `lead`.
        bool has_lead;
        std::uint8_t lead;
    };
    // The last name pattern that matches `name`, or null.
    const Pattern* last_name_match(std::string_view name, bool is_dir) const;
    bool matches_name(const Pattern& p, std::string_view name) const;
    // Whether the pattern matches `text`, `matched` bytes into its head; `one_name`: the text is
    // one name, without a "/".
    bool matches_from(const Pattern& p, std::size_t matched, std::string_view text, bool one_name) const;
    // Adds to `to` where the path pattern `index` stands past `folder` and its "/": from its
    // start when `live` is null, otherwise from there (its words at `words`).
    void enter_pattern(std::uint32_t index, const Position::Live* live, const std::uint64_t* words,
                       std::string_view folder, Position& to) const;

    std::string text_;
    std::vector<Pattern> names_;  // the patterns without a "/", in file order
    std::vector<Pattern> paths_;  // the others, in file order
    // The floating patterns, with their lead byte (or -1) beside them: most of them are passed
    // over by that byte alone, without their record being read.
    struct Floating {
        std::uint32_t pattern;  // in paths_
        std::int32_t lead;
        // Whether `name` cannot start a match of it.
        bool passes_over(std::string_view name) const {
            return lead >= 0 && (name.empty() || static_cast<unsigned char>(name[0]) != lead);
        }
    };
    std::vector<Floating> floating_;
    detail::StepProgram program_;
    std::vector<GitignoreProblem> problems_;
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
