// vault_search for a word that no note holds (so every candidate file is read) against
// ripgrep searching case-insensitively for the same fixed string with its default threads:
// walking the vault folder itself (the goal: at most 0.8 times its time) and handed the same
// file list.
//
// Then two vaults whose shape, not their size, could make the search cost more, each beside a
// plain one: 512 tiny files named "dN/a\b.md" (answered as "dN/a/b.md") with one 100 MB file
// "d0/a/b.md", against the same with plain names (time and the peak memory of a process that
// searches it once); and a query whose ends match at nearly every position of a 2 MB text of
// "a" ("a" x 1000, "b", "a" x 1000), against a random query of the same length.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "bench/vault_bench_support.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"
#include "vault/listing.hpp"
#include "vault/search.hpp"

using namespace norvel;

namespace {

// The peak resident memory, in MB, of a child process that searches `vault` once.
double search_peak_mb(const std::string& vault, const std::string& query) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(vault::search_vault(vault, query) ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double search_ms(const std::string& vault, const std::string& query) {
    return bench::compare({[&] {
        if (!vault::search_vault(vault, query)) std::fprintf(stderr, "search of %s failed\n", vault.c_str());
    }})[0];
}

// Tiny notes beside one large file that the tiny ones' answered paths name, or not.
void large_file_beside_tiny_ones() {
    test::ScratchFolder backslashed, plain;
    {
        const std::string large(100'000'000, 'x');
        backslashed.write("d0/a/b.md", large);
        plain.write("d0/a/b.md", large);
    }
    for (int i = 0; i < 512; ++i) {
        std::string dir = "d" + std::to_string(i) + "/";
        backslashed.write(dir + "a\\b.md", "# Note\nsome words");
        plain.write(dir + "a_b.md", "# Note\nsome words");
    }
    const std::string word = "zqxvjkwumb";
    // Measured first, while this process has no other threads for the child to inherit locks from.
    double mb_backslashed = search_peak_mb(backslashed.str(), word);
    double mb_plain = search_peak_mb(plain.str(), word);
    std::printf("512 tiny \"dN/a\\b.md\" + 100 MB \"d0/a/b.md\":   %.1f ms, peak %.0f MB\n",
                search_ms(backslashed.str(), word), mb_backslashed);
    std::printf("512 tiny \"dN/a_b.md\" + 100 MB \"d0/a/b.md\":    %.1f ms, peak %.0f MB\n",
                search_ms(plain.str(), word), mb_plain);
}

void query_whose_ends_match_everywhere() {
    test::ScratchFolder v;
    v.write("n.md", std::string(2'000'000, 'a'));
    const std::string run(1000, 'a');
    const std::string ends_match = run + "b" + run;
    std::mt19937 random(27);
    std::string other(ends_match.size(), ' ');
    for (char& c : other) c = static_cast<char>('a' + random() % 26);
    auto t = bench::compare(
        {[&] { vault::search_vault(v.str(), ends_match); }, [&] { vault::search_vault(v.str(), other); }});
    std::printf("2 MB of \"a\", query \"a\" x 1000 + \"b\" + \"a\" x 1000: %.1f ms\n", t[0]);
    std::printf("2 MB of \"a\", a random query of 2001 letters:      %.1f ms\n", t[1]);
}

}  // namespace

int main() {
    large_file_beside_tiny_ones();
    query_whose_ends_match_everywhere();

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
