#include "platform/gitignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "platform/file_system.hpp"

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

thread_local std::size_t bytes_matched = 0;

void set_bit(std::span<std::uint64_t> bits, std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }

using ByteSet = std::bitset<256>;

// The bracket expression starting at pat[i] == '[', as the set of bytes it matches; `i` ends on
// its closing "]". `next_close[k]` is where the first "]" at or after k is (or the end of the
// pattern): git looks for the end of a "[:" there, and when that is no ":]" the "[" is an
// ordinary member and the scan goes on right after it, so without the table every "[:" would
// scan to the end again.
bool compile_class(std::string_view pat, std::size_t& i, const std::vector<std::size_t>& next_close, ByteSet& set,
                   const char*& why) {
    auto at = [&](std::size_t k) -> uchar { return k < pat.size() ? static_cast<uchar>(pat[k]) : 0; };
    ++i;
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
            why = "unclosed character class";
            return false;
        }
        if (c == '\\') {
            c = at(++i);
            if (c == 0) {
                why = "unclosed character class";
                return false;
            }
            set.set(c);
            prev = c;
        } else if (c == '-' && prev != 0 && at(i + 1) != 0 && at(i + 1) != ']') {
            uchar hi = at(++i);
            if (hi == '\\') {
                hi = at(++i);
                if (hi == 0) {
                    why = "unclosed character class";
                    return false;
                }
            }
            for (unsigned t = prev; t <= hi; ++t) set.set(t);
            prev = 0;
        } else if (c == '[' && at(i + 1) == ':') {
            const std::size_t name_start = i + 2;
            const std::size_t close = name_start < pat.size() ? next_close[name_start] : pat.size();
            if (at(close) != ']') {
                why = "unclosed character class";
                return false;
            }
            if (close == name_start || at(close - 1) != ':') {
                set.set('[');
                prev = '[';
                continue;
            }
            std::string_view name = pat.substr(name_start, close - 1 - name_start);
            bool known = true;
            for (unsigned t = 0; t < 256 && known; ++t)
                if (in_named_class(name, static_cast<uchar>(t), known)) set.set(t);
            if (!known) {
                why = "unknown character class";
                return false;
            }
            i = close;
            prev = 0;
        } else {
            set.set(c);
            prev = c;
        }
    }
    if (negated) set.flip();
    return true;
}

enum class Op : std::uint8_t { byte, any, set, star, skip };
struct Step {
    Op op;
    std::uint8_t byte = 0;  // for `byte`
    bool crosses = false;   // for `star`: also "/"
    ByteSet set{};          // for `set`
};

}  // namespace

detail::Glob detail::Glob::compile(std::string_view pat, bool pathname, std::size_t start, const char*& why) {
    why = nullptr;
    // Where the first "]" (or a NUL, which ends git's pattern) at or after each index is.
    std::vector<std::size_t> next_close(pat.size());
    for (std::size_t k = pat.size(), close = pat.size(); k-- > 0;) {
        if (pat[k] == ']' || pat[k] == '\0') close = k;
        next_close[k] = close;
    }
    std::vector<Step> steps;
    for (std::size_t i = 0; i < pat.size(); ++i) {
        const char c = pat[i];
        if (c == '\\') {
            if (i + 1 == pat.size()) {
                why = "trailing backslash";
                return {};
            }
            steps.push_back({Op::byte, static_cast<std::uint8_t>(pat[++i])});
        } else if (c == '?') {
            steps.push_back({Op::any});
        } else if (c == '[') {
            Step s{Op::set};
            if (!compile_class(pat, i, next_close, s.set, why)) return {};
            steps.push_back(s);
        } else if (c == '*') {
            const std::size_t run = i;
            while (i + 1 < pat.size() && pat[i + 1] == '*') ++i;
            const std::size_t after = i + 1;
            // "**" crosses folders when it is a whole part of the path: at the start or after
            // "/", and at the end or before "/" (written or escaped); "**/" may also stand for
            // no folder at all.
            const bool globstar = after - run >= 2 && (run == start || pat[run - 1] == '/') &&
                                  (after == pat.size() || pat[after] == '/' ||
                                   (pat[after] == '\\' && after + 1 < pat.size() && pat[after + 1] == '/'));
            if (pathname && globstar && after < pat.size() && pat[after] == '/') steps.push_back({Op::skip});
            steps.push_back({Op::star, 0, !pathname || globstar});
        } else {
            steps.push_back({Op::byte, static_cast<std::uint8_t>(c)});
        }
    }

    Glob g;
    g.pathname_ = pathname;
    g.steps_ = steps.size();
    g.words_ = (steps.size() + 1 + 63) / 64;
    g.stars_.assign(g.words_, 0);
    g.crossing_.assign(g.words_, 0);
    g.skips_.assign(g.words_, 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].op == Op::star) set_bit(g.stars_, i);
        if (steps[i].op == Op::star && steps[i].crosses) set_bit(g.crossing_, i);
        if (steps[i].op == Op::skip) set_bit(g.skips_, i);
    }
    // The steps each byte moves on, grouped: a pattern names few bytes, so few groups.
    std::map<std::vector<std::uint64_t>, std::uint8_t> groups;
    std::vector<std::uint64_t> moves(g.words_);
    for (unsigned b = 0; b < 256; ++b) {
        std::fill(moves.begin(), moves.end(), 0);
        const bool slash = pathname && b == '/';
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if ((s.op == Op::byte && s.byte == b) || (s.op == Op::any && !slash) ||
                (s.op == Op::set && !slash && s.set.test(b)))
                set_bit(moves, i);
        }
        auto [it, added] = groups.try_emplace(moves, static_cast<std::uint8_t>(groups.size()));
        if (added) g.moves_.insert(g.moves_.end(), moves.begin(), moves.end());
        g.group_[b] = it->second;
    }
    return g;
}

// Adds what the set reaches without a character: past a star (it may match nothing) and from a
// skip step into its "**" or past the "/" after it. All of it leads forwards, a few steps at most.
void detail::Glob::close_over(std::span<std::uint64_t> at) const {
    for (;;) {
        bool grew = false;
        std::uint64_t carry1 = 0, carry3 = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            const std::uint64_t leads = at[w] & (stars_[w] | skips_[w]);
            const std::uint64_t skips = at[w] & skips_[w];
            const std::uint64_t reached = (leads << 1) | carry1 | (skips << 3) | carry3;
            carry1 = leads >> 63;
            carry3 = skips >> 61;
            if (reached & ~at[w]) {
                at[w] |= reached;
                grew = true;
            }
        }
        if (!grew) return;
    }
}

void detail::Glob::start(std::span<std::uint64_t> at) const {
    std::fill(at.begin(), at.end(), 0);
    at[0] = 1;
    close_over(at);
}

bool detail::Glob::advance(std::span<std::uint64_t> at, std::string_view text) const {
    bytes_matched += text.size();
    for (char ch : text) {
        const uchar b = static_cast<uchar>(ch);
        const std::uint64_t* moves = moves_.data() + std::size_t{group_[b]} * words_;
        const std::vector<std::uint64_t>& stay = pathname_ && b == '/' ? crossing_ : stars_;
        std::uint64_t carry = 0, any = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            const std::uint64_t moving = at[w] & moves[w];
            const std::uint64_t next = (moving << 1) | carry | (at[w] & stay[w]);
            carry = moving >> 63;
            at[w] = next;
            any |= next;
        }
        if (!any) return false;
        close_over(at);
    }
    return true;
}

namespace {

// Room for the set of a match, on the stack for the usual short pattern.
class Scratch {
public:
    std::span<std::uint64_t> take(std::size_t words) {
        if (words <= std::size(small_)) return {small_, words};
        big_.resize(words);
        return big_;
    }

private:
    std::uint64_t small_[8];
    std::vector<std::uint64_t> big_;
};

bool glob_matches(const detail::Glob& g, std::string_view text) {
    Scratch scratch;
    auto at = scratch.take(g.words());
    g.start(at);
    return g.advance(at, text) && g.accepts(at);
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
    const char* why;
    auto glob = detail::Glob::compile(pattern, pathname, 0, why);
    return !why && glob_matches(glob, text);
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
        p.glob = collapse_globstar_runs(line);
        std::string_view glob = p.glob;
        const char* why = nullptr;
        if (glob.find('/') == std::string_view::npos) {
            const std::size_t literal = literal_prefix(glob);
            if (literal == glob.size()) p.kind = Kind::name_literal;
            else if (glob[0] == '*' && literal_prefix(glob.substr(1)) == glob.size() - 1) p.kind = Kind::name_suffix;
            else p.kind = Kind::name_glob;
            p.compiled = detail::Glob::compile(glob, false, 0, why);
        } else {
            // Anchored or not, a pattern with a "/" is matched from the rules' folder. A "**"
            // right after its literal head counts as standing at the start, as git has it.
            p.kind = Kind::path_glob;
            if (glob[0] == '/') glob.remove_prefix(1);
            p.compiled = detail::Glob::compile(glob, true, literal_prefix(glob), why);
            p.offset = rules.position_words_;
            rules.position_words_ += p.compiled.words();
        }
        if (why) {
            rules.problems_.push_back({line_no, std::string(written), why});
            if (p.kind == Kind::path_glob) rules.position_words_ = p.offset;
            continue;
        }
        rules.patterns_.push_back(std::move(p));
    }
    return rules;
}

void GitignoreRules::start(std::span<std::uint64_t> at) const {
    for (const auto& p : patterns_)
        if (p.kind == Kind::path_glob) p.compiled.start(at.subspan(p.offset, p.compiled.words()));
}

void GitignoreRules::enter(std::span<const std::uint64_t> from, std::string_view folder,
                           std::span<std::uint64_t> to) const {
    for (const auto& p : patterns_) {
        if (p.kind != Kind::path_glob) continue;
        const std::size_t words = p.compiled.words();
        auto here = from.subspan(p.offset, words);
        auto there = to.subspan(p.offset, words);
        if (here.data() != there.data()) std::copy(here.begin(), here.end(), there.begin());
        if (std::all_of(there.begin(), there.end(), [](std::uint64_t w) { return w == 0; })) continue;
        if (p.compiled.advance(there, folder)) p.compiled.advance(there, "/");
    }
}

IgnoreMatch GitignoreRules::decide(std::span<const std::uint64_t> at, std::string_view name, bool is_dir,
                                   bool paths) const {
    Scratch scratch;
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        const Pattern& p = *it;
        if (p.dir_only && !is_dir) continue;
        bool hit = false;
        switch (p.kind) {
            case Kind::name_literal:
                bytes_matched += name.size();
                hit = name == p.glob;
                break;
            case Kind::name_suffix:
                bytes_matched += name.size();
                hit = name.size() + 1 >= p.glob.size() && name.ends_with(std::string_view(p.glob).substr(1));
                break;
            case Kind::name_glob: hit = glob_matches(p.compiled, name); break;
            case Kind::path_glob: {
                if (!paths) break;
                const std::size_t words = p.compiled.words();
                auto state = scratch.take(words);
                auto here = at.subspan(p.offset, words);
                std::copy(here.begin(), here.end(), state.begin());
                hit = p.compiled.advance(state, name) && p.compiled.accepts(state);
                break;
            }
        }
        if (hit) return p.negative ? IgnoreMatch::include : IgnoreMatch::ignore;
    }
    return IgnoreMatch::none;
}

IgnoreMatch GitignoreRules::match(std::span<const std::uint64_t> at, std::string_view name, bool is_dir) const {
    return decide(at, name, is_dir, true);
}

IgnoreMatch GitignoreRules::match(std::string_view path, bool is_dir) const {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::vector<std::uint64_t> at(position_words_);
    start(at);
    if (slash != std::string_view::npos) {
        // The folders as one text: the same characters as entering them one at a time.
        std::string_view folders = path.substr(0, slash + 1);
        for (const auto& p : patterns_) {
            if (p.kind != Kind::path_glob) continue;
            const std::size_t words = p.compiled.words();
            p.compiled.advance(std::span(at).subspan(p.offset, words), folders);
        }
    }
    return decide(at, name, is_dir, !path.empty());
}

std::size_t bytes_matched_on_this_thread() { return bytes_matched; }

std::string GitignoreRules::problem_text() const {
    if (problems_.empty()) return {};
    const auto& p = problems_.front();
    return fmt::format("line {}: {} in `{}`", p.line, p.reason, p.pattern);
}

std::expected<GitignoreRules, int> read_gitignore(int dir_fd, const char* name) {
    // Without blocking: a FIFO would hold the open until someone writes to it.
    int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Nothing there, a symbolic link (not followed) or a socket: no rules.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return GitignoreRules();
        return std::unexpected(errno);
    }
    UniqueFd file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_GITIGNORE_SIZE) return GitignoreRules();
    // A file that grows past the bound while it is read is left as one past it.
    auto text = read_all(fd, MAX_GITIGNORE_SIZE);
    if (!text) {
        if (text.error().number == EFBIG) return GitignoreRules();
        return std::unexpected(text.error().number);
    }
    return GitignoreRules::parse(*text);
}

}  // namespace norvel::platform
