// vault_export_zip of the generated 20,000-note vault against Info-ZIP `zip -6 -X -q` given the
// same files (the list the export takes, in its order, on standard input). Goal: at most 0.5
// times zip's time.
//
// Then one file of 1 GB against 1,000 files of 1 MB, the same kind of text, each exported by a
// child process of this program, which tells its peak memory (VmHWM) when done. Goal: the
// large file in less than 100 MB and in about the time of the small ones. The files are made in
// a temporary folder and removed at the end.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "bench/vault_bench_support.hpp"
#include "tests/support/call_helpers.hpp"
#include "vault/zip_export.hpp"

using namespace norvel;

namespace {

// Runs zip in the vault folder with the file list on its standard input.
int run_zip(const std::string& vault, const std::string& list, const std::string& archive) {
    std::vector<std::string> argv = {"zip", "-6", "-X", "-q", archive, "-@"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, list.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, vault.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, "zip", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Writes `size` bytes of note-like text (words of a small vocabulary in lines, from a seeded
// generator): it deflates about as notes do, and no two stretches repeat.
bool write_text_file(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    static const char* words[] = {"note",    "vault",    "the",          "of",       "a",    "markdown",
                                  "folder",  "search",   "zip",          "export",   "line", "piece",
                                  "#",       "-",        "1980",         "deflate",  "and",  "to",
                                  "meeting", "tomorrow", "[link](x.md)", "**bold**", "list", "item"};
    std::ofstream out(path, std::ios::binary);
    std::string block;
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::uint64_t written = 0; written < size && out;) {
        block.clear();
        while (block.size() < (1 << 20)) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            block += words[x % std::size(words)];
            block += (x >> 32) % 11 == 0 ? '\n' : ' ';
        }
        const auto n = std::min<std::uint64_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return static_cast<bool>(out);
}

// One export in a child process of this program: its wall time and peak resident memory.
struct ChildRun {
    double ms = 0;
    double peak_mb = 0;
    bool ok = false;
};

// The child's own peak, not its rusage: a child started with posix_spawn shares this process's
// memory until it runs the program, and its maximum resident size keeps this process's from then.
ChildRun export_in_child(const std::string& vault, const std::string& cache, const std::string& report) {
    ChildRun run;
    std::vector<std::string> argv = {"/proc/self/exe", "--export", vault, cache};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(report);
    double kb = 0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (in >> kb);
    run.peak_mb = kb / 1000.0;
    return run;
}

// The peak resident memory of this process so far, in kB.
long peak_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// The 1 GB file against the 1,000 files of 1 MB. Gives the exit status.
int large_against_small() {
    char folder_template[] = "/tmp/norvel-bench/zip-large-XXXXXX";
    std::filesystem::create_directories("/tmp/norvel-bench");
    if (!::mkdtemp(folder_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = folder_template;
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{work};
    const std::string large = work + "/Large", small = work + "/Small", tiny = work + "/Tiny";
    for (const auto& f : {large, small, tiny}) std::filesystem::create_directories(f);
    bool made = write_text_file(large + "/big.md", 1'000'000'000, 1) && write_text_file(tiny + "/a.md", 1000, 3);
    for (int i = 0; i < 1000 && made; ++i)
        made = write_text_file(small + "/n" + std::to_string(i) + ".md", 1'000'000, 100 + i);
    if (!made) {
        std::fprintf(stderr, "could not write the benchmark files in %s\n", work.c_str());
        return 1;
    }
    // One warm-up each (the files into the page cache), then alternating rounds.
    std::vector<double> large_ms, small_ms;
    double large_peak = 0, small_peak = 0;
    for (int round = 0; round < 4; ++round) {
        const ChildRun l = export_in_child(large, work + "/cache-large", work + "/peak");
        const ChildRun s = export_in_child(small, work + "/cache-small", work + "/peak");
        if (!l.ok || !s.ok) {
            std::fprintf(stderr, "an export failed\n");
            return 1;
        }
        if (round == 0) continue;
        large_ms.push_back(l.ms), small_ms.push_back(s.ms);
        large_peak = std::max(large_peak, l.peak_mb), small_peak = std::max(small_peak, s.peak_mb);
    }
    const ChildRun base = export_in_child(tiny, work + "/cache-tiny", work + "/peak");
    const std::string archive = work + "/cache-large/Large notes.zip";
    const bool tested = bench::run_quiet({"unzip", "-tqq", archive}) == 0;
    std::printf("\none 1 GB file:         %.0f ms, peak %.1f MB  (archive %llu bytes, unzip -t %s)\n",
                bench::median(large_ms), large_peak, static_cast<unsigned long long>(file_size(archive)),
                tested ? "ok" : "FAILED");
    std::printf("1,000 files of 1 MB:   %.0f ms, peak %.1f MB  (archive %llu bytes)\n", bench::median(small_ms),
                small_peak, static_cast<unsigned long long>(file_size(work + "/cache-small/Small notes.zip")));
    std::printf("one 1 KB file:         %.0f ms, peak %.1f MB  (the child's own footprint)\n", base.ms, base.peak_mb);
    std::printf("ratio large / small: %.2f (goal about 1); large peak %.1f MB (goal < 100 MB)\n",
                bench::median(large_ms) / bench::median(small_ms), large_peak);
    return tested ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--export") {
        auto archive = vault::export_vault_zip(argv[2], argv[3]);
        if (!archive) std::fprintf(stderr, "export failed: %s\n", archive.error().c_str());
        else std::printf("%ld\n", peak_kb());
        return archive ? 0 : 1;
    }

    std::string vault = bench::bench_vault();
    const std::string work = "/tmp/norvel-bench/zip";
    std::filesystem::create_directories(work);
    test::FakeApp app;
    app.cache = work + "/cache";
    std::string ours_archive;
    auto ours = [&] {
        auto r = test::invoke(app, "vault_export_zip", {{"vault", vault}});
        if (!r.ok()) std::fprintf(stderr, "vault_export_zip failed: %s\n", r.answer.text.c_str());
        else ours_archive = nlohmann::json::parse(r.answer.text).get<std::string>();
    };
    ours();

    // The same files in the same order: the names the export wrote, read back from its archive.
    const std::string list = work + "/files.txt";
    std::string cmd =
        "python3 -c 'import sys, zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
        ours_archive + "' > " + list;
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "could not list the archive\n");
        return 1;
    }
    const std::string peer_archive = work + "/peer.zip";
    auto peer = [&] {
        std::filesystem::remove(peer_archive);  // zip would otherwise update the old archive
        if (run_zip(vault, list, peer_archive) != 0) std::fprintf(stderr, "zip failed\n");
    };
    auto t = bench::compare({ours, peer}, 5);
    std::printf("vault_export_zip (20,000 notes, about 100 MB): %.1f ms  (archive %llu bytes)\n", t[0],
                static_cast<unsigned long long>(file_size(ours_archive)));
    std::printf("zip -6 -X -q, same files:                      %.1f ms  (archive %llu bytes)\n", t[1],
                static_cast<unsigned long long>(file_size(peer_archive)));
    std::printf("ratio vault_export_zip / zip: %.2f (goal <= 0.50)\n", t[0] / t[1]);
    return large_against_small();
}
