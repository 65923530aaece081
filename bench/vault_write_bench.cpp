// Saving a 100 KB note with vault_write (through the dispatcher, flushes included) beside peers
// measured in the same run on the same folder:
//   durable by hand  the same steps as bare system calls: write a temporary file, fdatasync,
//                    rename over the note, fsync the folder
//   write+fdatasync  overwriting the note in place and flushing it: the least a durable save costs
//   unflushed        temporary file and rename without any flush (not durable)
// Usage: vault_write_bench [folder on the disk to measure, default "."] [saves per series]
// vault_write also copies and frees the 100 KB argument; where the allocator hands that memory
// back to the system after every call, the page faults of the next call show in its figure
// (GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 shows the run without them).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "tests/support/call_helpers.hpp"
#include "tests/support/fake_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

void write_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        check(n > 0, "write");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void durable_by_hand(const std::string& folder, const std::string& note, const std::string& text) {
    const std::string temp = note + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    check(fd >= 0, "open");
    write_all(fd, text);
    check(::fdatasync(fd) == 0, "fdatasync");
    check(::close(fd) == 0, "close");
    check(::rename(temp.c_str(), note.c_str()) == 0, "rename");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(dir >= 0 && ::fsync(dir) == 0, "fsync folder");
    ::close(dir);
}

void in_place(const std::string& note, const std::string& text) {
    int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    check(fd >= 0, "open");
    write_all(fd, text);
    check(::fdatasync(fd) == 0, "fdatasync");
    check(::close(fd) == 0, "close");
}

void unflushed(const std::string& note, const std::string& text) {
    const std::string temp = note + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    check(fd >= 0, "open");
    write_all(fd, text);
    check(::close(fd) == 0, "close");
    check(::rename(temp.c_str(), note.c_str()) == 0, "rename");
}

struct Series {
    const char* name;
    std::function<void()> before;  // untimed preparation of the next save
    std::function<void()> save;
    std::vector<double> ms;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    std::string pattern = base + "/norvel-write-bench-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    const std::string vault = std::filesystem::canonical(pattern).string();

    // 100 KB of Markdown-like text; its first byte changes with every save.
    std::string text;
    while (text.size() < 100 * 1024) text += "A line of a note with **bold**, a [link](x.md) and some words.\n";
    text.resize(100 * 1024);
    int round = 0;
    auto next_text = [&] { text[0] = static_cast<char>('A' + round++ % 26); };

    norvel::test::FakeApp app;
    std::uint64_t last_mtime = 0;
    nlohmann::json payload;
    std::vector<Series> series = {
        {"vault_write",
         [&] {
             // The host hands the dispatcher a payload it has parsed already.
             next_text();
             payload = {{"vault", vault}, {"path", "notes/note.md"}, {"markdown", text}};
             if (last_mtime) payload["expectedMtime"] = last_mtime;
         },
         [&] {
             auto r = norvel::test::invoke(app, "vault_write", std::move(payload));
             if (!r.ok()) {
                 std::fprintf(stderr, "vault_write failed: %s\n", r.answer.text.c_str());
                 std::exit(1);
             }
             last_mtime = std::stoull(r.answer.text);
         },
         {}},
        {"durable by hand", next_text, [&] { durable_by_hand(vault, vault + "/peer.md", text); }, {}},
        {"write+fdatasync", next_text, [&] { in_place(vault + "/in-place.md", text); }, {}},
        {"unflushed", next_text, [&] { unflushed(vault + "/loose.md", text); }, {}},
    };

    // The durable series are interleaved, in a rotating order, so that drift in the disk's speed
    // falls on each alike; every one of them ends flushed, so none leaves work for the next. The
    // unflushed series runs on its own afterwards: its dirty data would otherwise be written out
    // by whichever flush came next (a journal commit on ext4 writes out everything pending).
    auto measure = [&](std::size_t first, std::size_t count) {
        for (int i = 0; i < 10; ++i) {
            for (std::size_t k = first; k < first + count; ++k) {
                series[k].before();
                series[k].save();
            }
        }
        for (int i = 0; i < iterations; ++i) {
            for (std::size_t k = 0; k < count; ++k) {
                auto& s = series[first + (k + static_cast<std::size_t>(i)) % count];
                s.before();
                auto start = Clock::now();
                s.save();
                s.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
    };
    measure(0, series.size() - 1);
    ::sync();
    measure(series.size() - 1, 1);

    struct statfs fs {};
    ::statfs(vault.c_str(), &fs);
    std::printf("vault_write of a 100 KB note, %d saves per series, in %s (file system magic 0x%lx)\n", iterations,
                vault.c_str(), static_cast<unsigned long>(fs.f_type));
    std::printf("%-18s %10s %10s %10s\n", "series", "p50 ms", "p99 ms", "mean ms");
    for (const auto& s : series) {
        double mean = 0;
        for (double v : s.ms) mean += v;
        mean /= static_cast<double>(s.ms.size());
        std::printf("%-18s %10.3f %10.3f %10.3f\n", s.name, percentile(s.ms, 0.5), percentile(s.ms, 0.99), mean);
    }
    std::filesystem::remove_all(vault);
    return 0;
}
