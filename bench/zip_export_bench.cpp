// vault_export_zip of the generated 20,000-note vault against Info-ZIP `zip -6 -X -q` given the
// same files (the list the export takes, in its order, on standard input). Goal: at most 0.5
// times zip's time.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "bench/vault_bench_support.hpp"
#include "tests/support/call_helpers.hpp"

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

}  // namespace

int main() {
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
    return 0;
}
