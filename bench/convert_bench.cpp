// Conversion of a 20-page Markdown note to PDF and to Word: the program's conversion (scratch
// folder, input file, the shipped pandoc sidecar with its event stream, the output read back
// and answered as JSON) beside the same pandoc command run by hand from a shell on the same
// input. Each sample runs in a process of its own, so its peak memory (the larger of that
// process and the pandoc it waited for) is its own; the two sides take turns.
//
// usage: convert_bench [ROUNDS]   (5 by default)   (the sidecar is taken from the build's program folder)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "host/api/sidecars.hpp"
#include "tests/support/fake_app.hpp"
#include "vault/convert.hpp"

using namespace norvel;
namespace fs = std::filesystem;

namespace {

// About twenty pages of a note (as typst sets it): sections of prose, a list, a table and a
// code block each.
std::string twenty_pages() {
    const char* words[] = {"garden", "river",  "note",   "morning", "plan",  "letter",  "market",  "window", "quiet",
                           "table",  "travel", "simple", "paper",   "light", "evening", "harbour", "field",  "stone"};
    std::string md = "# Field notes\n\n";
    unsigned seed = 7;
    auto word = [&] {
        seed = seed * 1103515245u + 12345u;
        return words[(seed >> 16) % (sizeof words / sizeof *words)];
    };
    for (int section = 1; section <= 14; ++section) {
        md += fmt::format("## Section {}\n\n", section);
        for (int p = 0; p < 4; ++p) {
            for (int w = 0; w < 90; ++w) md += fmt::format("{}{}", w ? " " : "", word());
            md += ".\nA second line after a hard break.\n\n";
        }
        for (int i = 0; i < 5; ++i)
            md += fmt::format("- item {} of section {}: {} {}\n", i + 1, section, word(), word());
        md += "\n| name | count | remark |\n|---|---|---|\n";
        for (int r = 0; r < 6; ++r) md += fmt::format("| {} | {} | {} {} |\n", word(), r * section, word(), word());
        md += "\n```python\n";
        for (int l = 0; l < 8; ++l) md += fmt::format("value_{} = compute({}, \"{}\")\n", l, l * section, word());
        md += "```\n\n";
    }
    return md;
}

// The build's sidecar, started with the child-process runner. Its events pass through a thread
// that notes when pandoc ended, so that the conversion's own work (everything but pandoc's life
// from its start to its end) can be told apart from pandoc's.
class BuildPandoc : public host::Sidecars {
public:
    explicit BuildPandoc(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~BuildPandoc() override {
        if (relay_.joinable()) relay_.join();
    }
    std::expected<std::string, std::string> lookup(std::string_view name) override { return folder_.lookup(name); }
    std::expected<platform::ProcessOutput, std::string> run(const platform::ProcessSpec& command) override {
        return folder_.run(command);
    }
    std::expected<Started, std::string> spawn(const platform::ProcessSpec& spec) override {
        auto [inner_sender, inner] = platform::make_channel<platform::ProcessEvent>();
        auto [outer, receiver] = platform::make_channel<platform::ProcessEvent>();
        started_ = std::chrono::steady_clock::now();
        auto child = platform::spawn(spec, std::move(inner_sender));
        if (!child) return std::unexpected(child.error().text);
        relay_ = std::thread([this, inner = std::move(inner), outer = std::move(outer)]() mutable {
            while (auto event = inner.receive()) {
                if (event->kind == platform::ProcessEvent::Kind::terminated) ended_ = std::chrono::steady_clock::now();
                outer.send(std::move(*event));
            }
        });
        return Started{std::move(*child), std::move(receiver)};
    }
    // pandoc's life, from just before its start to its termination event.
    double pandoc_seconds() {
        if (relay_.joinable()) relay_.join();
        return std::chrono::duration<double>(ended_ - started_).count();
    }

private:
    host::FolderSidecars folder_;
    std::thread relay_;
    std::chrono::steady_clock::time_point started_, ended_;
};

struct Sample {
    double seconds = 0;
    double cpu = 0;  // user + system seconds of the process and what it waited for
    long peak_kib = 0;
    std::size_t bytes = 0;
    double own = 0;  // the conversion's own work, outside pandoc's life
};

// Runs `work` (giving the output's size, or 0 on failure) in a process of its own.
template <class F>
Sample in_own_process(F work) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Sample r;
        auto start = std::chrono::steady_clock::now();
        std::size_t size = work(r);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.bytes = size;
        if (r.own) r.own = r.seconds - r.own;
        (void)!::write(fds[1], &r, sizeof r);
        ::_exit(size ? 0 : 1);
    }
    ::close(fds[1]);
    Sample r;
    if (::read(fds[0], &r, sizeof r) != sizeof r) r = {};
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.peak_kib = usage.ru_maxrss;
    r.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a sample failed\n");
        std::exit(1);
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    fs::path program_dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src";
    std::string pandoc = (program_dir / "pandoc").string();
    if (!fs::exists(pandoc)) {
        std::fprintf(stderr, "no sidecar at %s: build first\n", pandoc.c_str());
        return 1;
    }
    fs::path work = fs::temp_directory_path() / fmt::format("norvel-convert-bench-{}", ::getpid());
    fs::create_directories(work);
    ::setenv("TMPDIR", work.c_str(), 1);
    const std::string markdown = twenty_pages();
    std::ofstream(work / "input.md", std::ios::binary) << markdown;

    std::printf("convert_bench: a %zu-byte note, %d rounds, sides taking turns; median time, largest peak\n",
                markdown.size(), rounds);
    std::printf("%-6s %22s %22s %10s\n", "target", "convert_to", "pandoc from a shell", "overhead");
    for (const char* target : {"pdf", "word"}) {
        std::string ext = std::string(target) == "word" ? "docx" : target;
        std::string extra = std::string(target) == "pdf"
                                ? "--pdf-engine=typst '--variable=mainfont:Helvetica Neue' --variable=monofont:Menlo"
                                : "'--reference-doc=" + (program_dir / "resources/reference.docx").string() + "'";
        std::string by_hand = fmt::format(
            "cd '{0}' && TYPST_FONT_PATHS=/usr/share/fonts:/usr/local/share/fonts '{1}' '{0}/input.md' -o "
            "'{0}/output.{2}' "
            "--from=gfm+hard_line_breaks {3} 2>>'{0}/by-hand.log'",
            work.string(), pandoc, ext, extra);
        std::vector<double> ours_t, peer_t, ours_cpu, peer_cpu, own;
        long ours_peak = 0, peer_peak = 0;
        std::size_t ours_bytes = 0, peer_bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            auto run_ours = [&] {
                return in_own_process([&](Sample& sample) -> std::size_t {
                    test::FakeApp app;
                    app.resources = program_dir;
                    BuildPandoc runner(program_dir);
                    app.services_.sidecars = &runner;
                    auto out = vault::convert_markdown(markdown, target, app);
                    host::Answer answer = out ? host::Answer::byte_list(std::move(*out)) : host::Answer{};
                    sample.own = runner.pandoc_seconds();
                    if (!out) {
                        std::fprintf(stderr, "convert_to: %s\n", out.error().c_str());
                        return 0;
                    }
                    return answer.bytes.size();
                });
            };
            auto run_peer = [&] {
                return in_own_process([&](Sample&) -> std::size_t {
                    if (int status = std::system(by_hand.c_str()); status != 0) {
                        std::fprintf(stderr, "pandoc from a shell: status %d\n", status);
                        return 0;
                    }
                    std::error_code ec;
                    auto size = fs::file_size(work / ("output." + ext), ec);
                    return ec ? 0 : static_cast<std::size_t>(size);
                });
            };
            // Each side goes first in every other round, so neither gains from its place in the turn.
            Sample ours, peer;
            if (r % 2 == 0) {
                ours = run_ours();
                peer = run_peer();
            } else {
                peer = run_peer();
                ours = run_ours();
            }
            ours_t.push_back(ours.seconds);
            peer_t.push_back(peer.seconds);
            ours_cpu.push_back(ours.cpu);
            own.push_back(ours.own);
            peer_cpu.push_back(peer.cpu);
            ours_peak = std::max(ours_peak, ours.peak_kib);
            peer_peak = std::max(peer_peak, peer.peak_kib);
            ours_bytes = ours.bytes;
            peer_bytes = peer.bytes;
        }
        double o = median(ours_t), p = median(peer_t), oc = median(ours_cpu), pc = median(peer_cpu);
        std::printf(
            "%-6s %9.3f s %7.0f MiB %9.3f s %7.0f MiB %+9.1f%%   cpu %.3f s vs %.3f s (%+.1f%%); outputs %zu and %zu "
            "bytes\n",
            target, o, ours_peak / 1024.0, p, peer_peak / 1024.0, (o - p) / p * 100.0, oc, pc, (oc - pc) / pc * 100.0,
            ours_bytes, peer_bytes);
        std::printf("%-6s the conversion's own work outside pandoc: %.1f ms, %.2f%% of its time\n", "",
                    median(own) * 1e3, median(own) / o * 100.0);
    }
    std::fflush(stdout);
    if (auto pages = std::system(
            fmt::format("pdfinfo '{}/output.pdf' 2>/dev/null | grep '^Pages:'", work.string()).c_str());
        pages != 0)
        std::printf("(pdfinfo not available: page count not shown)\n");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
