// Ignore rules: any rule file compiles, matching any path against it finishes in about the
// rules' size times the path's (the replay of past findings holds rule lines that once took
// exponential or cubic time), and a match taken one folder at a time, as a walk makes it, gives
// the answer of the whole path.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/gitignore.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [rules_text, path_text] = fuzz::split_at_nul(fuzz::as_text(data, size));
    auto rules = platform::GitignoreRules::parse(rules_text);
    std::string path(path_text.empty() ? std::string_view("a/b/c.md") : path_text);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Every folder above the path too, as the listing asks: one folder at a time.
    platform::GitignoreRules::Position at, below;
    std::string_view rest = path;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        (void)rules.match(at, rest.substr(0, slash), true);
        rules.enter(at, rest.substr(0, slash), below);
        std::swap(at, below);
        rest.remove_prefix(slash + 1);
    }
    for (bool is_dir : {false, true})
        if (!path.empty()) NORVEL_FUZZ_CHECK(rules.match(at, rest, is_dir) == rules.match(path, is_dir));
    (void)platform::wildcard_match(rules_text, path, true);
    (void)platform::wildcard_match(rules_text, path, false);
    return 0;
}
