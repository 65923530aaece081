#include "platform/gitignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/file_system.hpp"

namespace norvel::platform {

namespace {

using uchar = unsigned char;
using detail::Step;
using detail::StepProgram;
using Op = Step::Op;
using ByteSet = std::bitset<256>;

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

// The bracket expression starting at pat[i] == '[', as the set of bytes it matches; `i` ends on
// its closing "]". git looks for the end of a "[:" at the first "]" (or NUL, which ends its
// pattern) after it, and when that is no ":]" the "[" is an ordinary member and the scan goes on
// right after it. `close` is where the last such search ended: the searches of one pattern start
// further and further on, so one kept answer makes them all one pass over the pattern.
bool compile_class(std::string_view pat, std::size_t& i, std::size_t& close, ByteSet& set, const char*& why) {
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
            if (close < name_start)
                close = std::min(pat.find_first_of(std::string_view("]\0", 2), name_start), pat.size());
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

// Appends the steps of `pat` and an end step to `program`; a star run at its start counts as
// standing at the start of the pattern (git matches what follows a literal head as a pattern of
// its own). With `pathname`, "*", "?" and classes stop at "/" and "**" is recognised. Why the
// pattern can never match goes to `why` when it cannot, and nothing is appended then.
bool compile_steps(std::string_view pat, bool pathname, StepProgram& program, const char*& why) {
    const std::size_t first_step = program.steps.size(), first_set = program.sets.size();
    // Room for every step at once (each character is one at most), still growing geometrically.
    if (program.steps.capacity() - first_step < pat.size() + 1)
        program.steps.reserve(std::max(2 * program.steps.capacity(), first_step + pat.size() + 1));
    auto fail = [&] {
        program.steps.resize(first_step);
        program.sets.resize(first_set);
        return false;
    };
    std::size_t close = 0;
    for (std::size_t i = 0; i < pat.size(); ++i) {
        const char c = pat[i];
        if (c == '\\') {
            if (i + 1 == pat.size()) {
                why = "trailing backslash";
                return fail();
            }
            program.steps.push_back({Op::byte, static_cast<std::uint8_t>(pat[++i])});
        } else if (c == '?') {
            program.steps.push_back({Op::any});
        } else if (c == '[') {
            ByteSet set;
            if (!compile_class(pat, i, close, set, why)) return fail();
            program.steps.push_back({Op::set, 0, false, static_cast<std::uint32_t>(program.sets.size())});
            program.sets.push_back(set);
        } else if (c == '*') {
            const std::size_t run = i;
            while (i + 1 < pat.size() && pat[i + 1] == '*') ++i;
            const std::size_t after = i + 1;
            // "**" crosses folders when it is a whole part of the path: at the start or after
            // "/", and at the end or before "/" (written or escaped); "**/" may also stand for
            // no folder at all.
            const bool globstar = after - run >= 2 && (run == 0 || pat[run - 1] == '/') &&
                                  (after == pat.size() || pat[after] == '/' ||
                                   (pat[after] == '\\' && after + 1 < pat.size() && pat[after + 1] == '/'));
            if (pathname && globstar && after < pat.size() && pat[after] == '/') program.steps.push_back({Op::skip});
            program.steps.push_back({Op::star, 0, !pathname || globstar});
        } else {
            program.steps.push_back({Op::byte, static_cast<std::uint8_t>(c)});
        }
    }
    program.steps.push_back({Op::end});
    return true;
}

// The least number of bytes a text needs for the steps from `steps` to their end step to match.
std::uint32_t least_text(const Step* steps) {
    std::size_t n = 0;
    while (steps[n].op != Op::end) ++n;
    // least[i] for the steps after i, kept for the last four (a skip looks three ahead).
    std::uint32_t least[4] = {};
    for (std::size_t i = n; i-- > 0;) {
        const std::uint32_t next = least[(i + 1) % 4];
        switch (steps[i].op) {
            case Op::star: least[i % 4] = next; break;
            case Op::skip: least[i % 4] = std::min(next, least[(i + 3) % 4]); break;
            default: least[i % 4] = next + 1; break;
        }
    }
    return least[0];
}

// The steps a match may stand at, as bits (bit i for step i), of which only the words lo..hi-1
// can be non-zero: what a match visits is what can still match, not the whole pattern. The room
// starts at word `base`, the window's lowest word when it was filled; a match only ever moves
// forwards, so the window never goes below it.
class StepSet {
public:
    StepSet() = default;
    StepSet(const StepSet&) = delete;
    StepSet& operator=(const StepSet&) = delete;

    void clear() { base_ = lo_ = hi_ = 0; }
    void assign(std::size_t lo, const std::uint64_t* words, std::size_t count) {
        base_ = lo_ = lo;
        hi_ = lo;
        room(count);
        std::copy(words, words + count, bits_);
        hi_ = lo + count;
    }

    bool empty() const { return lo_ == hi_; }
    std::size_t lo() const { return lo_; }
    std::size_t hi() const { return hi_; }
    std::uint64_t& word(std::size_t k) { return bits_[k - base_]; }
    std::uint64_t word(std::size_t k) const { return bits_[k - base_]; }

    // Adds the step, widening the window to its word.
    void add(std::size_t step) {
        const std::size_t k = step / 64;
        if (k >= hi_) {
            room(k + 1 - base_);
            std::fill(bits_ + (hi_ - base_), bits_ + (k + 1 - base_), 0);
            if (lo_ == hi_) lo_ = k;
            hi_ = k + 1;
        }
        word(k) |= std::uint64_t{1} << (step % 64);
    }

    // Narrows the window to its non-zero words.
    void trim() {
        while (lo_ < hi_ && word(lo_) == 0) ++lo_;
        while (hi_ > lo_ && word(hi_ - 1) == 0) --hi_;
    }

private:
    // Room for `words` words from base_, the window kept.
    void room(std::size_t words) {
        if (words <= capacity_) return;
        const std::size_t capacity = std::max(words, 2 * capacity_);
        auto big = std::make_unique_for_overwrite<std::uint64_t[]>(capacity);
        std::copy(bits_ + (lo_ - base_), bits_ + (hi_ - base_), big.get() + (lo_ - base_));
        big_ = std::move(big);
        bits_ = big_.get();
        capacity_ = capacity;
    }

    std::uint64_t small_[4];
    std::unique_ptr<std::uint64_t[]> big_;
    std::uint64_t* bits_ = small_;
    std::size_t capacity_ = std::size(small_);
    std::size_t base_ = 0, lo_ = 0, hi_ = 0;
};

// Matching by the set of steps that a match may stand at (a Thompson automaton): the set moves on
// by a character, each live step in one visit, so a match costs at most the live steps times the
// text's length whatever the stars are, and stops at the first character that leaves no step.
// The meaning is git's: its recursion tries every split of every star that its own rules allow,
// which is what the set follows (its early exits leave the answer as it is).
class Matcher {
public:
    Matcher(const StepProgram& program, std::size_t first, bool pathname)
        : steps_(program.steps.data() + first), sets_(program.sets.data()), pathname_(pathname) {}

    // The set before any text: the first step and what it reaches without a character.
    void start(StepSet& at) const {
        at.clear();
        at.add(0);
        close_over(at);
    }

    // Moves `at` past the characters of `text`; false when no step is left.
    bool advance(StepSet& at, std::string_view text) const {
        for (char ch : text) {
            ++bytes_matched;
            const uchar b = static_cast<uchar>(ch);
            const bool slash = pathname_ && b == '/';
            std::uint64_t carry = 0;
            for (std::size_t k = at.lo(); k < at.hi(); ++k) {
                std::uint64_t moving = 0, staying = 0;
                for (std::uint64_t rest = at.word(k); rest != 0; rest &= rest - 1) {
                    const int bit = std::countr_zero(rest);
                    const std::uint64_t one = std::uint64_t{1} << bit;
                    const Step& s = steps_[k * 64 + static_cast<std::size_t>(bit)];
                    switch (s.op) {
                        case Op::byte: moving |= s.byte == b ? one : 0; break;
                        case Op::any: moving |= slash ? 0 : one; break;
                        case Op::set: moving |= !slash && sets_[s.set].test(b) ? one : 0; break;
                        case Op::star: staying |= !slash || s.crosses ? one : 0; break;
                        case Op::skip:
                        case Op::end: break;
                    }
                }
                at.word(k) = (moving << 1) | carry | staying;
                carry = moving >> 63;
            }
            if (carry != 0) at.add(at.hi() * 64);
            at.trim();
            if (at.empty()) return false;
            close_over(at);
        }
        return true;
    }

    // Whether the end step is in the set: it is the last step, so the highest one in it.
    bool accepts(const StepSet& at) const {
        if (at.empty()) return false;
        const std::size_t top = at.hi() - 1;
        return steps_[top * 64 + 63 - static_cast<std::size_t>(std::countl_zero(at.word(top)))].op == Op::end;
    }

    // Whether `at` is the set of a "**/" pattern that has passed no part of a name: standing in
    // its "**" and at its first step after the "/" (a set it always holds at the start of a
    // folder, having passed the folders above).
    bool at_rest(const StepSet& at) const {
        StepSet rest;
        rest.clear();
        rest.add(1);
        rest.add(3);
        close_over(rest);
        if (at.lo() != rest.lo() || at.hi() != rest.hi()) return false;
        for (std::size_t k = at.lo(); k < at.hi(); ++k)
            if (at.word(k) != rest.word(k)) return false;
        return true;
    }

private:
    // Adds what the set reaches without a character: past a star (it may match nothing) and from
    // a skip step into its "**" or past the "/" after it. All of it leads forwards, so one pass
    // from the lowest step up sees every step added on the way.
    void close_over(StepSet& at) const {
        for (std::size_t k = at.lo(); k < at.hi(); ++k) {
            for (std::uint64_t done = 0;;) {
                const std::uint64_t rest = at.word(k) & ~done;
                if (rest == 0) break;
                const int bit = std::countr_zero(rest);
                done |= std::uint64_t{1} << bit;
                const std::size_t i = k * 64 + static_cast<std::size_t>(bit);
                const Op op = steps_[i].op;
                if (op == Op::star || op == Op::skip) at.add(i + 1);
                if (op == Op::skip) at.add(i + 3);
            }
        }
    }

    const Step* steps_;
    const ByteSet* sets_;
    bool pathname_;
};

// "**/**/" stands for any number of folders, as "**/" alone does: runs of such parts are kept
// as one, so that a line of many of them costs no more to match than a line of one. Appends the
// result to `out`.
void collapse_globstar_runs(std::string_view glob, std::string& out) {
    if (glob.find("**") == std::string_view::npos) {
        out.append(glob);
        return;
    }
    bool after_globstar = false;  // what was appended ends with a whole "**/" part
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
    StepProgram program;
    const char* why = nullptr;
    if (!compile_steps(pattern, pathname, program, why)) return false;
    Matcher m(program, 0, pathname);
    StepSet at;
    m.start(at);
    return m.advance(at, text) && m.accepts(at);
}

GitignoreRules GitignoreRules::parse(std::string_view text) {
    GitignoreRules rules;
    if (text.size() >= MAX_TEXT) {
        rules.problems_.push_back({1, {}, "rule file too large"});
        return rules;
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // No pattern is longer than its line, and a "**/" run only gets shorter.
    rules.text_.reserve(text.size());
    std::uint32_t order = 0;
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
        const std::size_t kept = rules.text_.size();
        collapse_globstar_runs(line, rules.text_);
        std::string_view glob = std::string_view(rules.text_).substr(kept);
        const bool path = glob.find('/') != std::string_view::npos;
        // Anchored or not, a pattern with a "/" is matched from the rules' folder.
        if (path && glob[0] == '/') glob.remove_prefix(1);
        p.text = static_cast<std::uint32_t>(glob.data() - rules.text_.data());
        p.size = static_cast<std::uint32_t>(glob.size());
        p.head = static_cast<std::uint32_t>(literal_prefix(glob));
        p.steps = static_cast<std::uint32_t>(rules.program_.steps.size());
        p.order = order;
        const char* why = nullptr;
        if (!path && p.head == p.size) {
            p.kind = Kind::name_literal;
            p.least = p.size;
        } else if (!path && glob[0] == '*' && literal_prefix(glob.substr(1)) == glob.size() - 1) {
            p.kind = Kind::name_suffix;
            p.least = p.size - 1;
        } else if (p.head == p.size) {
            p.kind = Kind::path;  // all literal: compared as bytes alone
            p.least = p.size;
        } else {
            // What follows the literal head is matched as a pattern of its own, as git has it (a
            // "**" right after the head counts as standing at the start).
            p.kind = path ? Kind::path : Kind::name_glob;
            if (compile_steps(glob.substr(p.head), path, rules.program_, why)) {
                const Step* steps = rules.program_.steps.data() + p.steps;
                p.least = p.head + least_text(steps);
                // "**/" at the start, followed by a step that cannot take the "/" itself.
                p.floating = path && p.head == 0 && steps[0].op == Op::skip && steps[3].op != Op::skip &&
                             !(steps[3].op == Op::byte && steps[3].byte == '/');
                const Step& lead = steps[p.floating ? 3 : 0];
                p.has_lead = lead.op == Op::byte;
                p.lead = lead.byte;
            }
        }
        if (why) {
            rules.problems_.push_back({line_no, std::string(written), why});
            rules.text_.resize(kept);
            continue;
        }
        ++order;
        if (!path) {
            rules.names_.push_back(p);
            continue;
        }
        if (p.floating)
            rules.floating_.push_back({static_cast<std::uint32_t>(rules.paths_.size()), p.has_lead ? p.lead : -1});
        rules.paths_.push_back(p);
    }
    return rules;
}

bool GitignoreRules::matches_name(const Pattern& p, std::string_view name) const {
    if (name.size() < p.least) return false;
    const std::string_view glob(text_.data() + p.text, p.size);
    switch (p.kind) {
        case Kind::name_literal:
            if (name.size() != p.size) return false;
            bytes_matched += name.size();
            return name == glob;
        case Kind::name_suffix: bytes_matched += p.size - 1; return name.ends_with(glob.substr(1));
        default: return matches_from(p, 0, name, true);
    }
}

bool GitignoreRules::matches_from(const Pattern& p, std::size_t matched, std::string_view text, bool one_name) const {
    if (text.size() + matched < p.least) return false;
    const std::string_view head(text_.data() + p.text + matched, p.head - matched);
    if (!head.empty() && (text.empty() || text[0] != head[0])) return false;
    bytes_matched += std::min(head.size(), text.size());
    if (!text.starts_with(head)) return false;
    text.remove_prefix(head.size());
    if (p.head == p.size) return text.empty();
    // A name holds no "/", so a leading "**/" can only stand for no folder: it is passed over,
    // and the least text the pattern can match stays what it is.
    const bool past_globstar = one_name && p.floating;
    const std::size_t from = p.steps + (past_globstar ? 3 : 0);
    // Most patterns fail on the first byte after their head, so that one is tried before the
    // whole set is made.
    const bool pathname = p.kind == Kind::path;
    if (p.has_lead && (!p.floating || past_globstar)) {
        if (text.empty() || static_cast<uchar>(text[0]) != p.lead) return false;
    } else if (const Step& first = program_.steps[from]; first.op == Op::any || first.op == Op::set) {
        if (text.empty()) return false;
        const uchar b = static_cast<uchar>(text[0]);
        if ((pathname && b == '/') || (first.op == Op::set && !program_.sets[first.set].test(b))) return false;
    }
    Matcher m(program_, from, pathname);
    StepSet at;
    m.start(at);
    return m.advance(at, text) && m.accepts(at);
}

const GitignoreRules::Pattern* GitignoreRules::last_name_match(std::string_view name, bool is_dir) const {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it)
        if ((is_dir || !it->dir_only) && matches_name(*it, name)) return &*it;
    return nullptr;
}

namespace {

IgnoreMatch verdict_of(bool negative) { return negative ? IgnoreMatch::include : IgnoreMatch::ignore; }

}  // namespace

IgnoreMatch GitignoreRules::match(std::string_view path, bool is_dir) const {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const Pattern* best = last_name_match(name, is_dir);
    // An empty path is no path for the patterns with a "/" to match.
    if (!path.empty()) {
        for (auto it = paths_.rbegin(); it != paths_.rend() && (!best || it->order > best->order); ++it) {
            if ((is_dir || !it->dir_only) && matches_from(*it, 0, path, false)) {
                best = &*it;
                break;
            }
        }
    }
    return best ? verdict_of(best->negative) : IgnoreMatch::none;
}

void GitignoreRules::enter_pattern(std::uint32_t index, const Position::Live* live, const std::uint64_t* words,
                                   std::string_view folder, Position& to) const {
    const Pattern& p = paths_[index];
    const Matcher m(program_, p.steps, true);
    StepSet at;
    const std::size_t matched = live ? live->matched : 0;
    if (p.head == p.size && matched == p.head) return;  // all literal and all passed: no name can follow
    if (matched < p.head) {
        // What is left of the literal head against the folder's name and its "/".
        const std::string_view head(text_.data() + p.text + matched, p.head - matched);
        const std::size_t in_name = std::min(head.size(), folder.size());
        if (!folder.empty() && head[0] != folder[0]) return;
        bytes_matched += in_name;
        if (head.substr(0, in_name) != folder.substr(0, in_name)) return;
        if (head.size() > folder.size() && head[folder.size()] != '/') return;
        if (head.size() > folder.size() + 1) {
            to.live_.push_back({index, static_cast<std::uint32_t>(matched + folder.size() + 1), 0, 0});
            return;
        }
        if (p.head == p.size) return;  // all literal, and a name follows: no match below
        m.start(at);
        if (head.size() < folder.size() && !m.advance(at, folder.substr(head.size()))) return;
        if (head.size() <= folder.size() && !m.advance(at, "/")) return;
    } else {
        if (live) {
            at.assign(live->lo, words, live->words);
        } else {
            // A "**/" pattern whose first step after the "/" is a byte the name does not start
            // with stays at its start.
            if (p.floating && p.has_lead && (folder.empty() || p.lead != static_cast<uchar>(folder[0]))) return;
            m.start(at);
        }
        if (!m.advance(at, folder) || !m.advance(at, "/")) return;
    }
    if (p.floating && m.at_rest(at)) return;
    to.live_.push_back(
        {index, p.head, static_cast<std::uint32_t>(at.lo()), static_cast<std::uint32_t>(at.hi() - at.lo())});
    for (std::size_t k = at.lo(); k < at.hi(); ++k) to.words_.push_back(at.word(k));
}

void GitignoreRules::enter(const Position& from, std::string_view folder, Position& to) const {
    to.below_ = true;
    to.live_.clear();
    to.words_.clear();
    if (!from.below_) {
        for (std::uint32_t i = 0; i < paths_.size(); ++i) enter_pattern(i, nullptr, nullptr, folder, to);
        return;
    }
    // The patterns held, and the "**/" patterns that stand at their start, in order.
    auto live = from.live_.begin();
    auto floating = floating_.begin();
    const std::uint64_t* words = from.words_.data();
    while (live != from.live_.end() || floating != floating_.end()) {
        if (live != from.live_.end() && (floating == floating_.end() || live->pattern <= floating->pattern)) {
            if (floating != floating_.end() && floating->pattern == live->pattern) ++floating;
            enter_pattern(live->pattern, &*live, words, folder, to);
            words += live->words;
            ++live;
        } else {
            // One that the folder's name cannot take a step into stays at its start.
            if (!floating->passes_over(folder)) enter_pattern(floating->pattern, nullptr, nullptr, folder, to);
            ++floating;
        }
    }
}

IgnoreMatch GitignoreRules::match(const Position& at, std::string_view name, bool is_dir) const {
    const Pattern* best = last_name_match(name, is_dir);
    // The path patterns from this one on come after the name pattern found.
    const std::uint32_t winners = static_cast<std::uint32_t>(
        best ? std::partition_point(paths_.begin(), paths_.end(),
                                    [&](const Pattern& p) { return p.order < best->order; }) -
                   paths_.begin()
             : 0);
    auto take = [&](const Pattern& p) { return is_dir || !p.dir_only; };
    const Pattern* found = nullptr;
    if (!at.below_) {
        for (std::size_t i = paths_.size(); i-- > winners && !found;)
            if (take(paths_[i]) && matches_from(paths_[i], 0, name, true)) found = &paths_[i];
    } else {
        // The patterns held and the "**/" patterns at their start, from the last.
        auto live = at.live_.rbegin();
        auto floating = floating_.rbegin();
        const std::uint64_t* words_end = at.words_.data() + at.words_.size();
        while (!found && (live != at.live_.rend() || floating != floating_.rend())) {
            const bool held = live != at.live_.rend() &&
                              (floating == floating_.rend() || live->pattern >= floating->pattern);
            const std::uint32_t index = held ? live->pattern : floating->pattern;
            if (index < winners) break;
            const Pattern& p = paths_[index];
            bool hit = false;
            if (held) {
                if (floating != floating_.rend() && floating->pattern == live->pattern) ++floating;
                const std::uint64_t* words = words_end - live->words;
                if (take(p)) {
                    if (live->matched < p.head) {
                        hit = matches_from(p, live->matched, name, true);
                    } else {
                        const Matcher m(program_, p.steps, true);
                        StepSet state;
                        state.assign(live->lo, words, live->words);
                        hit = m.advance(state, name) && m.accepts(state);
                    }
                }
                words_end = words;
                ++live;
            } else {
                hit = !floating->passes_over(name) && take(p) && matches_from(p, 0, name, true);
                ++floating;
            }
            if (hit) found = &p;
        }
    }
    if (found) best = found;
    return best ? verdict_of(best->negative) : IgnoreMatch::none;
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
