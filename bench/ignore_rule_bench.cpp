// vault_list of a vault whose ".gitignore" holds a line of 32 alternating "***/" and "**/"
// parts (the shape that makes a backtracking matcher take exponential time), against the same
// vault listed with an ordinary rule of one line. Goal: at most 2 times the ordinary listing.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/vault_bench_support.hpp"
#include "tests/support/call_helpers.hpp"

using namespace norvel;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// 2,000 notes, each 16 folders deep, in 100 branches.
fs::path make_deep_vault(const fs::path& root) {
    fs::remove_all(root);
    for (int branch = 0; branch < 100; ++branch) {
        fs::path dir = root / ("b" + std::to_string(branch));
        for (int depth = 0; depth < 15; ++depth) dir /= "d" + std::to_string(depth);
        for (int note = 0; note < 20; ++note) write(dir / ("note" + std::to_string(note) + ".md"), "# note\n");
    }
    return root;
}

}  // namespace

int main() {
    fs::path vault = make_deep_vault("/tmp/norvel-bench/deep-vault");
    std::string line;
    for (int i = 0; i < 32; ++i) line += i % 2 == 0 ? "***/" : "**/";
    line += "*Q";
    test::FakeApp app;
    auto list = [&] {
        auto r = test::invoke(app, "vault_list", {{"vault", vault.string()}});
        if (!r.ok()) std::fprintf(stderr, "vault_list failed: %s\n", r.answer.text.c_str());
    };
    auto with_rule = [&] {
        write(vault / ".gitignore", line + "\n");
        list();
    };
    auto plain = [&] {
        write(vault / ".gitignore", "*.tmp\n");
        list();
    };
    auto t = bench::compare({with_rule, plain});
    std::printf("vault_list, 2,000 notes 16 deep, rule of 32 alternating globstars: %.1f ms\n", t[0]);
    std::printf("vault_list, same vault, rule \"*.tmp\":                            %.1f ms\n", t[1]);
    std::printf("ratio pathological / plain rule: %.2f (goal <= 2.00)\n", t[0] / t[1]);
    return 0;
}
