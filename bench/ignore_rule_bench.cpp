// Ignore rules whose shape could make matching cost far more than the vault's size, each against
// a peer of the same size with an ordinary rule, in the same run:
// - vault_list of 2,000 notes 16 folders deep with a ".gitignore" line of 32 alternating "***/"
//   and "**/" parts (exponential for a backtracking matcher) against "*.tmp"; goal: at most 2x;
// - vault_list of a chain of 2,000 folders, each with a note and a ".gitignore" of "**/x*y/**",
//   against the same chain with "*.tmp"; goal: within a few times;
// - vault_list of 500 notes at paths of 3.8 KB under a 4 KB "**/" rule, against a literal rule of
//   the same length; goal: within a few times;
// - vault_ignored_paths of 10 and of 1,000 paths at depth 1,000 of such a chain (figures only).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void write_at(int dir, const char* name, const std::string& text) {
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::perror(name);
        std::exit(1);
    }
    ::close(fd);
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

// `depth` folders "d", one inside the other, each with a note and a ".gitignore" of `rule`;
// made through folder handles, since the deepest paths come near the system's path limit.
fs::path make_chain(const fs::path& root, int depth, const std::string& rule) {
    fs::remove_all(root);
    fs::create_directories(root);
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && dir >= 0; ++i) {
        write_at(dir, ".gitignore", rule + "\n");
        write_at(dir, "n.md", "# note\n");
        ::mkdirat(dir, "d", 0755);
        int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) {
        std::perror("chain");
        std::exit(1);
    }
    ::close(dir);
    return root;
}

// 500 notes below 15 folders of 250-character names: paths of about 3.8 KB.
fs::path make_long_paths(const fs::path& root) {
    fs::remove_all(root);
    fs::path dir = root;
    for (int i = 0; i < 15; ++i) dir /= std::string(246, 'f') + std::to_string(1000 + i);
    for (int note = 0; note < 500; ++note) write(dir / ("note" + std::to_string(note) + ".md"), "# note\n");
    return root;
}

void list(test::FakeApp& app, const fs::path& vault) {
    auto r = test::invoke(app, "vault_list", {{"vault", vault.string()}});
    if (!r.ok()) std::fprintf(stderr, "vault_list failed: %s\n", r.answer.text.c_str());
}

}  // namespace

int main() {
    test::FakeApp app;

    fs::path vault = make_deep_vault("/tmp/norvel-bench/deep-vault");
    std::string line;
    for (int i = 0; i < 32; ++i) line += i % 2 == 0 ? "***/" : "**/";
    line += "*Q";
    auto with_rule = [&] {
        write(vault / ".gitignore", line + "\n");
        list(app, vault);
    };
    auto plain = [&] {
        write(vault / ".gitignore", "*.tmp\n");
        list(app, vault);
    };
    auto t = bench::compare({with_rule, plain});
    std::printf("vault_list, 2,000 notes 16 deep, rule of 32 alternating globstars: %8.1f ms\n", t[0]);
    std::printf("vault_list, same vault, rule \"*.tmp\":                            %8.1f ms\n", t[1]);
    std::printf("ratio pathological / plain rule: %.2f (goal <= 2.00)\n\n", t[0] / t[1]);

    fs::path glob_chain = make_chain("/tmp/norvel-bench/chain-glob", 2000, "**/x*y/**");
    fs::path tmp_chain = make_chain("/tmp/norvel-bench/chain-tmp", 2000, "*.tmp");
    t = bench::compare({[&] { list(app, glob_chain); }, [&] { list(app, tmp_chain); }}, 5);
    std::printf("vault_list, chain of 2,000 folders, \"**/x*y/**\" in each:           %8.1f ms\n", t[0]);
    std::printf("vault_list, same chain, \"*.tmp\" in each:                          %8.1f ms\n", t[1]);
    std::printf("ratio: %.2f (goal: a few times)\n\n", t[0] / t[1]);

    fs::path long_paths = make_long_paths("/tmp/norvel-bench/long-paths");
    std::string globstar_rule = "**/";
    while (globstar_rule.size() < 4096) globstar_rule += "n*";
    const std::string literal_rule(globstar_rule.size(), 'x');
    t = bench::compare({[&] {
                            write(long_paths / ".gitignore", globstar_rule + "\n");
                            list(app, long_paths);
                        },
                        [&] {
                            write(long_paths / ".gitignore", literal_rule + "\n");
                            list(app, long_paths);
                        }});
    std::printf("vault_list, 500 notes at 3.8 KB paths, a 4 KB \"**/\" rule:          %8.1f ms\n", t[0]);
    std::printf("vault_list, same notes, a literal rule of 4 KB:                   %8.1f ms\n", t[1]);
    std::printf("ratio: %.2f (goal: a few times)\n\n", t[0] / t[1]);

    fs::path query_chain = make_chain("/tmp/norvel-bench/chain-query", 1000, "**/x*y/**");
    auto paths = [](int count) {
        // At depths 951 to 1,000, in the chain's folders or in ones that do not exist.
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            std::string p;
            for (int d = 0; d < 1000 - i % 50; ++d) p += "d/";
            out.push_back(p + (i % 3 == 0 ? "xzy/" : "") + "note" + std::to_string(i) + ".md");
        }
        return out;
    };
    const auto ten = paths(10), thousand = paths(1000);
    auto query = [&](const std::vector<std::string>& ps) {
        auto r = test::invoke(app, "vault_ignored_paths", {{"vault", query_chain.string()}, {"paths", ps}});
        if (!r.ok()) std::fprintf(stderr, "vault_ignored_paths failed: %s\n", r.answer.text.c_str());
    };
    t = bench::compare({[&] { query(ten); }, [&] { query(thousand); }}, 5);
    std::printf("vault_ignored_paths, chain of 1,000 folders with \"**/x*y/**\", 10 paths:    %8.1f ms\n", t[0]);
    std::printf("vault_ignored_paths, same chain, 1,000 paths:                          %8.1f ms\n", t[1]);
    fs::remove_all("/tmp/norvel-bench/chain-glob");
    fs::remove_all("/tmp/norvel-bench/chain-tmp");
    fs::remove_all("/tmp/norvel-bench/chain-query");
    fs::remove_all("/tmp/norvel-bench/long-paths");
    return 0;
}
