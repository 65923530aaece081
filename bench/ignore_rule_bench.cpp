// Ignore rules whose shape could make matching cost far more than the vault's size, each against
// a peer of the same size with an ordinary rule, in the same run:
// - vault_list of 2,000 notes 16 folders deep with a ".gitignore" line of 32 alternating "***/"
//   and "**/" parts (exponential for a backtracking matcher) against "*.tmp"; goal: at most 2x;
// - vault_list of a chain of 2,000 folders, each with a note and a ".gitignore" of "**/x*y/**",
//   against the same chain with "*.tmp"; goal: within a few times;
// - vault_list of 500 notes at paths of 3.8 KB under a 4 KB "**/" rule, against a literal rule of
//   the same length; goal: within a few times;
// - vault_ignored_paths of 10 and of 1,000 paths at depth 1,000 of such a chain (figures only);
// - vault_list of the same 2,000 notes under rule files of megabytes, one 1 MB line "*a*b*c..." and
//   800,000 lines of 11 MB, against `git ls-files --others --exclude-standard` in the same vault;
//   goal: within 3 times git's time, and at most 50 MB and 200 MB more memory at the peak, which
//   goes back when the call is over (the same file in a vault of 20 notes shows that alone).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/vault_bench_support.hpp"
#include "platform/allocator.hpp"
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

// Through the dispatcher, waiting as long as the listing takes.
void list(test::FakeApp& app, const fs::path& vault) {
    std::future<host::Answer> future;
    host::Call call = test::make_call(app, "vault_list", host::Payload{nlohmann::json{{"vault", vault.string()}}},
                                      "main", future);
    if (!shell::dispatch_command(call)) std::fprintf(stderr, "vault_list not dispatched\n");
    host::Answer answer = future.get();
    if (answer.kind == host::Answer::Kind::error) std::fprintf(stderr, "vault_list failed: %s\n", answer.text.c_str());
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

struct Memory {
    double peak_mb;  // above the size before the call
    double held_mb;  // still resident after it
};

// One listing in a child process of this program (`--memory VAULT`), so that what earlier rows
// left in this one's allocator does not blur the figures: what the call adds to the child at its
// peak (VmHWM, reset through clear_refs first) and what it leaves resident.
Memory list_in_child(const fs::path& vault) {
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --memory '" + vault.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    Memory m{-1, -1};
    if (!p || std::fscanf(p, "%lf %lf", &m.peak_mb, &m.held_mb) != 2) std::fprintf(stderr, "memory run failed\n");
    if (p) ::pclose(p);
    return m;
}

int memory_child(const char* vault) {
    platform::map_large_blocks_alone();
    test::FakeApp app;
    // The pools' threads are there before the measured call, as in a program that has run a while.
    const fs::path empty = "/tmp/norvel-bench/empty-vault";
    fs::create_directories(empty);
    list(app, empty);
    const long before = status_kb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    list(app, vault);
    const long peak = status_kb("VmHWM"), after = status_kb("VmRSS");
    std::printf("%.1f %.1f\n", (peak - before) / 1024.0, (after - before) / 1024.0);
    return 0;
}

// `git ls-files --others --exclude-standard` in `vault`, its output discarded, with no user or
// system configuration.
void git_ls_files(const fs::path& vault) {
    if (bench::run_quiet({"git", "-c", "core.excludesFile=/dev/null", "ls-files", "--others", "--exclude-standard"},
                         vault) != 0) {
        std::fprintf(stderr, "git ls-files failed\n");
        std::exit(1);
    }
}

// `notes` notes in folders 16 deep (as make_deep_vault) in a git repository of their own, for git
// to list beside us.
fs::path make_git_vault(const fs::path& root, int notes) {
    fs::remove_all(root);
    for (int i = 0; i < notes; ++i) {
        fs::path dir = root / ("b" + std::to_string(i / 20));
        for (int depth = 0; depth < 15; ++depth) dir /= "d" + std::to_string(depth);
        write(dir / ("note" + std::to_string(i % 20) + ".md"), "# note\n");
    }
    if (bench::run_quiet({"git", "init", "-q", root.string()}) != 0) {
        std::fprintf(stderr, "git init failed\n");
        std::exit(1);
    }
    return root;
}

// One rule line of `size` bytes, "*a*b*c...": every name is far shorter than what it could match.
std::string starred_letters(std::size_t size) {
    std::string line;
    for (std::size_t i = 0; line.size() < size; ++i) (line += '*') += static_cast<char>('a' + i % 26);
    return line + "\n";
}

// `count` rule lines of the usual shapes, each with a number of its own, none matching a note:
// folders, suffixes, paths below a folder, names with a star, anchored names, plain names,
// re-includes and classes, and one line in a hundred a "**/" path (which git takes far longer over).
std::string many_rules(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i % 100 == 99) {
            text += "**/gen" + n + "/**\n";
            continue;
        }
        switch (i % 8) {
            case 0: text += "build-" + n + "/"; break;
            case 1: text += "*.ext" + n; break;
            case 2: text += "out/cache" + n + "/*.o"; break;
            case 3: text += "note" + n + "-*.md"; break;
            case 4: text += "/tmp" + n; break;
            case 5: text += "file" + n + ".tmp"; break;
            case 6: text += "!keep" + n + ".md"; break;
            default: text += "[abc]x" + n + "?"; break;
        }
        text += '\n';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--memory") return memory_child(argv[2]);
    // As the program sets it at start-up: large blocks are mapped alone and go back when freed.
    platform::map_large_blocks_alone();
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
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

    fs::path git_vault = make_git_vault("/tmp/norvel-bench/git-vault", 2000);
    fs::path small_vault = make_git_vault("/tmp/norvel-bench/git-vault-small", 20);
    write(git_vault / ".gitignore", "*.tmp\n");
    t = bench::compare({[&] { list(app, git_vault); }, [&] { git_ls_files(git_vault); }});
    std::printf("vault_list, 2,000 notes, \"*.tmp\":                                   %8.1f ms\n", t[0]);
    std::printf("git ls-files --others --exclude-standard, same vault:            %8.1f ms\n\n", t[1]);
    const struct {
        const char* name;
        std::string rules;
        double memory_goal_mb;
    } rule_files[] = {
        {"one line of 1 MB, \"*a*b*c...\"", starred_letters(1 << 20), 50},
        {"800,000 lines", many_rules(800'000), 200},
    };
    for (const auto& r : rule_files) {
        write(git_vault / ".gitignore", r.rules);
        write(small_vault / ".gitignore", r.rules);
        t = bench::compare({[&] { list(app, git_vault); }, [&] { git_ls_files(git_vault); }}, 3);
        const Memory ours = list_in_child(git_vault);
        const Memory small = list_in_child(small_vault);
        std::printf("rule file of %s (%.1f MB):\n", r.name, r.rules.size() / 1e6);
        std::printf("  vault_list, 2,000 notes:                       %10.1f ms\n", t[0]);
        std::printf("  git ls-files --others --exclude-standard:      %10.1f ms\n", t[1]);
        std::printf("  ratio: %.2f (goal <= 3.00)\n", t[0] / t[1]);
        std::printf("  memory: %.1f MB more at the peak (goal < %.0f), %.1f MB held after the call\n", ours.peak_mb,
                    r.memory_goal_mb, ours.held_mb);
        std::printf("  20 notes: %.1f MB more at the peak, %.1f MB held after the call\n\n", small.peak_mb,
                    small.held_mb);
    }

    fs::remove_all("/tmp/norvel-bench/git-vault");
    fs::remove_all("/tmp/norvel-bench/git-vault-small");
    fs::remove_all("/tmp/norvel-bench/empty-vault");
    fs::remove_all("/tmp/norvel-bench/chain-glob");
    fs::remove_all("/tmp/norvel-bench/chain-tmp");
    fs::remove_all("/tmp/norvel-bench/chain-query");
    fs::remove_all("/tmp/norvel-bench/long-paths");
    return 0;
}
