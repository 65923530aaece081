#include "platform/gitignore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

namespace norvel::platform {

namespace {

using uchar = unsigned char;

bool is_glob_char(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

std::size_t literal_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && !is_glob_char(s[i])) ++i;
    return i;
}

// git's own character classes are ASCII-only and fixed: its "space" is tab, LF, CR and blank.
bool in_named_class(std::string_view name, uchar c, bool& known) {
    known = true;
    bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    if (name == "alnum") return lower || upper || digit;
    if (name == "alpha") return lower || upper;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c < 0x20 || c == 0x7f;
    if (name == "digit") return digit;
    if (name == "graph") return c > 0x20 && c < 0x7f;
    if (name == "lower") return lower;
    if (name == "print") return c >= 0x20 && c < 0x7f;
    if (name == "punct") return c > 0x20 && c < 0x7f && !lower && !upper && !digit;
    if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (name == "upper") return upper;
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    known = false;
    return false;
}

struct ClassResult {
    const char* malformed = nullptr;  // why the class can never match, or null
    bool matched = false;
    std::size_t end = 0;  // index just past the closing "]"
};

// The bracket expression starting at pattern[open] == '[', tested against one character.
ClassResult match_class(std::string_view pat, std::size_t open, uchar t) {
    ClassResult r;
    std::size_t i = open + 1;
    auto at = [&](std::size_t k) -> uchar { return k < pat.size() ? static_cast<uchar>(pat[k]) : 0; };
    bool negated = at(i) == '!' || at(i) == '^';
    if (negated) ++i;
    // `prev` is the last single character seen, 0 after a range or a named class, so that "-"
    // right after them is a literal.
    uchar prev = 0;
    bool first = true;
    for (;; ++i) {
        uchar c = at(i);
        if (!first && c == ']') break;
        first = false;
        if (c == 0) {
            r.malformed = "unclosed character class";
            return r;
        }
        if (c == '\\') {
            c = at(++i);
            if (c == 0) {
                r.malformed = "unclosed character class";
                return r;
            }
            if (t == c) r.matched = true;
            prev = c;
        } else if (c == '-' && prev != 0 && at(i + 1) != 0 && at(i + 1) != ']') {
            uchar hi = at(++i);
            if (hi == '\\') {
                hi = at(++i);
                if (hi == 0) {
                    r.malformed = "unclosed character class";
                    return r;
                }
            }
            if (t >= prev && t <= hi) r.matched = true;
            prev = 0;
        } else if (c == '[' && at(i + 1) == ':') {
            std::size_t name_start = i + 2;
            std::size_t close = name_start;
            while (at(close) != 0 && at(close) != ']') ++close;
            if (at(close) == 0) {
                r.malformed = "unclosed character class";
                return r;
            }
            if (close == name_start || at(close - 1) != ':') {
                // No ":]": the "[" is an ordinary member and scanning goes on after it.
                if (t == '[') r.matched = true;
                prev = '[';
                continue;
            }
            bool known;
            if (in_named_class(pat.substr(name_start, close - 1 - name_start), t, known)) r.matched = true;
            if (!known) {
                r.malformed = "unknown character class";
                return r;
            }
            i = close;
            prev = 0;
        } else {
            if (t == c) r.matched = true;
            prev = c;
        }
    }
    if (negated) r.matched = !r.matched;
    r.end = i + 1;
    return r;
}

enum class Wild : std::uint8_t { match = 1, no_match, give_up, back_to_globstar };

// git's wildcard recursion, with every sub-match remembered. A sub-match depends only on where
// it starts in the pattern and in the text (a recursion never starts at a "**" whose meaning
// would change with its position), so each (pattern, text) position is worked out at most once
// and a match costs at most pattern length times text length steps of the star loops, however
// the stars are arranged. Without the table, a line of alternating "***/" and "**/" parts takes
// exponential time, as it does in git.
class Wildcard {
public:
    Wildcard(std::string_view pat, std::string_view text, bool pathname)
        : pat_(pat), text_(text), pathname_(pathname) {}

    Wild run() { return wild(0, 0); }

private:
    static constexpr std::size_t DENSE_LIMIT = std::size_t{1} << 24;

    Wild recurse(std::size_t pi, std::size_t ti) {
        const std::size_t width = text_.size() + 1;
        const std::size_t cells = (pat_.size() + 1) * width;
        if (cells <= DENSE_LIMIT) {
            if (dense_.empty()) dense_.assign(cells, 0);
            std::uint8_t& cell = dense_[pi * width + ti];
            if (cell == 0) cell = static_cast<std::uint8_t>(wild(pi, ti));
            return static_cast<Wild>(cell);
        }
        const std::uint64_t key = static_cast<std::uint64_t>(pi) * width + ti;
        if (auto it = sparse_.find(key); it != sparse_.end()) return it->second;
        Wild r = wild(pi, ti);
        sparse_.emplace(key, r);
        return r;
    }

    // Matches pat[pi..] against text[ti..]. `give_up` tells every caller that no other split can
    // succeed (the text ran out); `back_to_globstar` that no split of a "/"-bound star can, so
    // only an enclosing "**" may still try further.
    Wild wild(std::size_t pi, std::size_t ti) {
        const std::string_view pat = pat_, text = text_;
        const bool pathname = pathname_;
        const std::size_t start = pi;
        while (pi < pat.size()) {
            const char c = pat[pi];
            if (c != '*' && ti == text.size()) return Wild::give_up;
            if (c == '\\') {
                if (pi + 1 == pat.size() || pat[pi + 1] != text[ti]) return Wild::no_match;
                pi += 2;
                ++ti;
                continue;
            }
            if (c == '?') {
                if (pathname && text[ti] == '/') return Wild::no_match;
                ++pi;
                ++ti;
                continue;
            }
            if (c == '[') {
                ClassResult r = match_class(pat, pi, static_cast<uchar>(text[ti]));
                if (r.malformed) return Wild::give_up;
                if (!r.matched || (pathname && text[ti] == '/')) return Wild::no_match;
                pi = r.end;
                ++ti;
                continue;
            }
            if (c != '*') {
                if (c != text[ti]) return Wild::no_match;
                ++pi;
                ++ti;
                continue;
            }

            const std::size_t run = pi;
            while (pi < pat.size() && pat[pi] == '*') ++pi;
            bool crosses;  // may this star run take "/" too
            if (!pathname) {
                crosses = true;
            } else if (pi - run >= 2 && (run == start || pat[run - 1] == '/') &&
                       (pi == pat.size() || pat[pi] == '/' ||
                        (pat[pi] == '\\' && pi + 1 < pat.size() && pat[pi + 1] == '/'))) {
                // "**/" may also stand for no folder at all.
                if (pi < pat.size() && pat[pi] == '/' && recurse(pi + 1, ti) == Wild::match) return Wild::match;
                crosses = true;
            } else {
                crosses = false;
            }
            if (pi == pat.size()) {
                if (!crosses && text.find('/', ti) != std::string_view::npos) return Wild::no_match;
                return Wild::match;
            }
            if (!crosses && pat[pi] == '/') {
                // A single star before "/" takes exactly the rest of this component.
                std::size_t slash = text.find('/', ti);
                if (slash == std::string_view::npos) return Wild::no_match;
                ti = slash;
                continue;
            }
            for (;;) {
                if (ti == text.size()) return Wild::give_up;
                if (!is_glob_char(pat[pi])) {
                    // Skip ahead to the next place where the literal after the star occurs.
                    const char want = pat[pi];
                    while (ti < text.size() && (crosses || text[ti] != '/') && text[ti] != want) ++ti;
                    // Not there: no later split of this star, nor of any star before it that
                    // keeps to its component, can find it either.
                    if (ti == text.size()) return Wild::give_up;
                    if (text[ti] != want) return Wild::back_to_globstar;
                }
                Wild r = recurse(pi, ti);
                if (r != Wild::no_match) {
                    if (!crosses || r != Wild::back_to_globstar) return r;
                } else if (!crosses && text[ti] == '/') {
                    return Wild::back_to_globstar;
                }
                ++ti;
            }
        }
        return ti == text.size() ? Wild::match : Wild::no_match;
    }

    std::string_view pat_, text_;
    bool pathname_;
    std::vector<std::uint8_t> dense_;  // 0: not worked out yet, else a Wild
    std::unordered_map<std::uint64_t, Wild> sparse_;
};

// Why a pattern can never match, or null: the same scan the matcher makes, without a text.
const char* malformed(std::string_view glob) {
    for (std::size_t i = 0; i < glob.size(); ++i) {
        if (glob[i] == '\\') {
            if (i + 1 == glob.size()) return "trailing backslash";
            ++i;
        } else if (glob[i] == '[') {
            ClassResult r = match_class(glob, i, 0);
            if (r.malformed) return r.malformed;
            i = r.end - 1;
        }
    }
    return nullptr;
}

// "**/**/" stands for any number of folders, as "**/" alone does: runs of such parts are kept
// as one, so that a line of many of them costs no more to match than a line of one.
std::string collapse_globstar_runs(std::string_view glob) {
    std::string out;
    out.reserve(glob.size());
    bool after_globstar = false;  // `out` ends with a whole "**/" part
    std::size_t i = 0;
    while (i < glob.size()) {
        const bool part_start = i == 0 || glob[i - 1] == '/';
        if (part_start) {
            std::size_t stars = i;
            while (stars < glob.size() && glob[stars] == '*') ++stars;
            if (stars - i >= 2 && stars < glob.size() && glob[stars] == '/') {
                if (!after_globstar) out.append("**/");
                after_globstar = true;
                i = stars + 1;
                continue;
            }
        }
        after_globstar = false;
        // Copy up to and including the next "/" that ends a part; an escaped character is copied
        // with its backslash, so "\/" never ends a part.
        while (i < glob.size()) {
            char c = glob[i++];
            out.push_back(c);
            if (c == '\\' && i < glob.size()) {
                out.push_back(glob[i++]);
                continue;
            }
            if (c == '/') break;
        }
    }
    return out;
}

// git drops trailing blanks unless a backslash escapes them; tabs stay.
std::string_view trim_trailing_blanks(std::string_view s) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ' ') continue;
        if (s[i] == '\\') {
            if (i + 1 == s.size()) return s;  // a lone trailing backslash keeps everything
            ++i;
        }
        keep = i + 1;
    }
    return s.substr(0, keep);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text, bool pathname) {
    return Wildcard(pattern, text, pathname).run() == Wild::match;
}

GitignoreRules GitignoreRules::parse(std::string_view text) {
    GitignoreRules rules;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line[0] == '#') continue;
        if (line.back() == '\r') line.remove_suffix(1);
        // git reads each line as a C string: a NUL ends it.
        if (auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
        line = trim_trailing_blanks(line);
        std::string_view written = line;

        Pattern p{};
        if (!line.empty() && line[0] == '!') {
            p.negative = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            p.dir_only = true;
            line.remove_suffix(1);
        }
        if (line.empty()) continue;  // "/", "!" and blank lines match nothing
        if (const char* why = malformed(line)) {
            rules.problems_.push_back({line_no, std::string(written), why});
            continue;
        }
        p.glob = collapse_globstar_runs(line);
        line = p.glob;
        p.literal_len = literal_prefix(line);
        if (line.find('/') == std::string_view::npos) {
            if (p.literal_len == line.size()) p.kind = Kind::name_literal;
            else if (line[0] == '*' && literal_prefix(line.substr(1)) == line.size() - 1) p.kind = Kind::name_suffix;
            else p.kind = Kind::name_glob;
        } else {
            p.kind = Kind::path_glob;
        }
        rules.patterns_.push_back(std::move(p));
    }
    return rules;
}

bool GitignoreRules::matches(const Pattern& p, std::string_view path, std::string_view name) {
    std::string_view glob = p.glob;
    switch (p.kind) {
        case Kind::name_literal: return name == glob;
        case Kind::name_suffix: return name.size() + 1 >= glob.size() && name.ends_with(glob.substr(1));
        case Kind::name_glob: return wildcard_match(glob, name, false);
        case Kind::path_glob: break;
    }
    std::size_t literal = p.literal_len;
    if (glob[0] == '/') {
        glob.remove_prefix(1);
        --literal;
    }
    if (path.empty()) return false;
    if (literal > 0) {
        // The literal head is compared as bytes; the glob then starts after it, so a "**" that
        // follows the head directly counts as standing at the start (as git has it).
        if (literal > path.size() || path.compare(0, literal, glob, 0, literal) != 0) return false;
        glob.remove_prefix(literal);
        path.remove_prefix(literal);
        if (glob.empty() && path.empty()) return true;
    }
    return wildcard_match(glob, path, true);
}

IgnoreMatch GitignoreRules::match(std::string_view path, bool is_dir) const {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (matches(*it, path, name)) return it->negative ? IgnoreMatch::include : IgnoreMatch::ignore;
    }
    return IgnoreMatch::none;
}

std::string GitignoreRules::problem_text() const {
    if (problems_.empty()) return {};
    const auto& p = problems_.front();
    return fmt::format("line {}: {} in `{}`", p.line, p.reason, p.pattern);
}

std::expected<GitignoreRules, int> read_gitignore(int dir_fd, const char* name) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(err);
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return GitignoreRules::parse(text);
}

}  // namespace norvel::platform
