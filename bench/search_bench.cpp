// vault_search for a word that no note holds (so every candidate file is read) against
// ripgrep searching case-insensitively for the same fixed string with its default threads:
// walking the vault folder itself (the goal: at most 0.8 times its time) and handed the same
// file list.

#include <cstdio>

#include "bench/vault_bench_support.hpp"
#include "tests/support/call_helpers.hpp"
#include "vault/listing.hpp"
#include "vault/search.hpp"

using namespace norvel;

int main() {
    std::string vault = bench::bench_vault();
    const std::string word = "zqxvjkwumb";
    // The files the search reads: listed, not ignored, at most 2 MiB.
    auto listing = vault::list_vault_entries(vault);
    if (!listing) return 1;
    std::vector<std::string> rg = {"rg", "-i", "-F", "--no-messages", word};
    std::uint64_t bytes = 0;
    for (const auto& f : listing->files)
        if (!f.ignored && f.size <= vault::SEARCH_MAX_FILE_BYTES) {
            rg.emplace_back(f.path);
            bytes += f.size;
        }
    std::size_t files = rg.size() - 5;

    test::FakeApp app;
    auto ours = [&] {
        auto r = test::invoke(app, "vault_search", {{"vault", vault}, {"query", word}});
        if (!r.ok() || r.answer.text != "[]") std::fprintf(stderr, "vault_search: %s\n", r.answer.text.c_str());
    };
    auto peer_files = [&] {
        if (bench::run_quiet(rg, vault) != 1) std::fprintf(stderr, "rg did not answer 'no match'\n");
    };
    std::vector<std::string> rg_walk = {"rg", "-i", "-F", "--no-messages", word, vault};
    auto peer_walk = [&] { bench::run_quiet(rg_walk); };
    auto t = bench::compare({ours, peer_files, peer_walk});
    std::printf("vault_search, no hit (%zu files, %.1f MB read):    %.1f ms\n", files, bytes / 1e6, t[0]);
    std::printf("rg -i -F on the same files (default threads):     %.1f ms\n", t[1]);
    std::printf("rg -i -F on the vault folder (its own walk):      %.1f ms\n", t[2]);
    std::printf("ratio vault_search / rg on the same files: %.2f\n", t[0] / t[1]);
    std::printf("ratio vault_search / rg walking the vault: %.2f (goal <= 0.80)\n", t[0] / t[2]);
    return 0;
}
