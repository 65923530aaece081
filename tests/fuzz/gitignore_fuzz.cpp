// Ignore rules: any rule file compiles, and matching any path against it finishes (the replay of
// past findings holds rule lines that once took exponential time).

#include <string>

#include "platform/gitignore.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [rules_text, path_text] = fuzz::split_at_nul(fuzz::as_text(data, size));
    auto rules = platform::GitignoreRules::parse(rules_text);
    std::string path(path_text.empty() ? std::string_view("a/b/c.md") : path_text);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (bool is_dir : {false, true}) (void)rules.match(path, is_dir);
    // Every folder above the path too, as the listing asks.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        (void)rules.match(std::string_view(path).substr(0, slash), true);
    (void)platform::wildcard_match(rules_text, path, true);
    (void)platform::wildcard_match(rules_text, path, false);
    return 0;
}
