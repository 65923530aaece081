// vault_git_status on a repository of 20,000 tracked notes with 100 changed files, against one
// `git status --porcelain=v1 -b -z` run directly in the same repository. The command asks git
// twice (its place in the repository, then the status), so the goal is at most 2.2 times one run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/vault_bench_support.hpp"
#include "tests/support/call_helpers.hpp"

using namespace norvel;

namespace {

constexpr int kNotes = 20'000;
constexpr int kChanged = 100;
const std::string kStamp = "norvel-bench-git 2";

bool shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Makes the repository once (notes in 200 folders, one commit, then 100 of them changed) and
// reuses it while its stamp matches.
std::string bench_repo() {
    const std::string repo = "/tmp/norvel-bench/git-repo";
    std::ifstream stamp_in(repo + "/.git/norvel-bench-stamp");
    std::string stamp;
    std::getline(stamp_in, stamp);
    if (stamp == kStamp) return repo;
    std::filesystem::remove_all(repo);
    for (int i = 0; i < kNotes; ++i) {
        std::string folder = repo + "/folder" + std::to_string(i % 200);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/note" + std::to_string(i) + ".md")
            << "# Note " << i << "\n\nSome text of note " << i << ".\n";
    }
    const std::string git = "git -C " + repo +
                            " -c user.name=Bench -c user.email=bench@example.com -c init.defaultBranch=main ";
    if (!shell(git + "init -q") || !shell(git + "add -A") || !shell(git + "commit -q -m notes")) {
        std::fprintf(stderr, "could not make the benchmark repository\n");
        std::exit(1);
    }
    for (int i = 0; i < kChanged; ++i) {
        std::string path = repo + "/folder" + std::to_string(i % 200) + "/note" + std::to_string(i) + ".md";
        std::ofstream(path, std::ios::app) << "changed\n";
    }
    shell(git + "status > /dev/null");  // a refreshed index, as a working repository has
    std::ofstream(repo + "/.git/norvel-bench-stamp") << kStamp << "\n";
    return repo;
}

}  // namespace

int main() {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    const std::string repo = bench_repo();
    test::FakeApp app;
    std::size_t changed = 0;
    auto ours = [&] {
        auto r = test::invoke(app, "vault_git_status", {{"vault", repo}});
        if (!r.ok()) std::fprintf(stderr, "vault_git_status failed: %s\n", r.answer.text.c_str());
        changed = nlohmann::json::parse(r.answer.text)["changed"].size();
    };
    auto peer = [&] {
        if (bench::run_quiet({"git", "status", "--porcelain=v1", "-b", "-z"}, repo) != 0)
            std::fprintf(stderr, "git failed\n");
    };
    auto t = bench::compare({ours, peer});
    std::printf("vault_git_status (20,000 tracked notes, %zu changed): %.1f ms\n", changed, t[0]);
    std::printf("git status --porcelain=v1 -b -z, once:             %.1f ms\n", t[1]);
    std::printf("ratio vault_git_status / git status: %.2f (goal <= 2.20)\n", t[0] / t[1]);
    return 0;
}
