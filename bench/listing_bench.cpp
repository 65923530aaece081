// vault_list on the generated 20,000-note vault (or the vault named as the argument) against GNU
// find printing the same visible tree with the same facts (path, size, time). Goal: at most 1.2
// times find.

#include <cstdio>

#include "bench/vault_bench_support.hpp"
#include "tests/support/call_helpers.hpp"

using namespace norvel;

int main(int argc, char** argv) {
    std::string vault = argc > 1 ? argv[1] : bench::bench_vault();
    test::FakeApp app;
    std::size_t bytes = 0;
    auto ours = [&] {
        auto r = test::invoke(app, "vault_list", {{"vault", vault}});
        if (!r.ok()) std::fprintf(stderr, "vault_list failed: %s\n", r.answer.text.c_str());
        bytes = r.answer.text.size();
    };
    // Hidden names, node_modules and .ntmp names are pruned as the listing prunes them.
    std::vector<std::string> find = {"find",   vault,   "-mindepth",    "1",  "(",       "-name",           ".*",
                                     "-o",     "-name", "node_modules", "-o", "-name",   "*.ntmp",          ")",
                                     "-prune", "-o",    "-type",        "f",  "-printf", "%P\\t%s\\t%T@\\n"};
    auto peer = [&] {
        if (bench::run_quiet(find) != 0) std::fprintf(stderr, "find failed\n");
    };
    auto t = bench::compare({ours, peer});
    if (argc > 1) std::printf("vault_list (%s): %.1f ms  (answer %zu bytes)\n", vault.c_str(), t[0], bytes);
    else std::printf("vault_list (20,000 notes, .git of 50,000 files): %.1f ms  (answer %zu bytes)\n", t[0], bytes);
    std::printf("find -type f -printf, same visible tree:         %.1f ms\n", t[1]);
    std::printf("ratio vault_list / find: %.2f (goal <= 1.20)\n", t[0] / t[1]);
    return 0;
}
