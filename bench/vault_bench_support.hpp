#pragma once
// What the vault benchmarks share: the generated vault (made once, then reused), timing by the
// median of alternating rounds, and running a peer program with its output discarded.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace norvel::bench {

// Generates the benchmark vault when it is not there yet and gives its path; ends the program
// when it cannot.
inline std::string bench_vault() {
    std::string cmd = "python3 " NORVEL_SOURCE_DIR "/bench/make_vault.py";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        if (::pclose(p) != 0) out.clear();
    }
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    if (out.empty()) {
        std::fprintf(stderr, "could not generate the benchmark vault\n");
        std::exit(1);
    }
    return out;
}

// Runs a program (no shell), its output to /dev/null; gives its exit status.
inline int run_quiet(const std::vector<std::string>& argv, const std::string& cwd = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double millis(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times `ours` and each peer in alternating rounds after a warm-up; gives the medians.
inline std::vector<double> compare(const std::vector<std::function<void()>>& runs, int rounds = 11) {
    for (const auto& r : runs) r(), r();
    std::vector<std::vector<double>> times(runs.size());
    for (int i = 0; i < rounds; ++i)
        for (std::size_t k = 0; k < runs.size(); ++k) times[k].push_back(millis(runs[k]));
    std::vector<double> out;
    for (auto& t : times) out.push_back(median(t));
    return out;
}

}  // namespace norvel::bench
