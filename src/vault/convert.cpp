#include "vault/convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "host/api/sidecars.hpp"
#include "platform/file_system.hpp"
#include "platform/system_error.hpp"
#include "platform/user_folders.hpp"
#include "platform/utf8.hpp"

namespace norvel::vault {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> CONVERT_DIR_COUNTER{0};

std::optional<TargetRow> find_target(std::string_view target) {
    if (target == "pdf") return TargetRow{ConvertTarget::pdf, "pdf"};
    if (target == "word") return TargetRow{ConvertTarget::word, "docx"};
    if (target == "html") return TargetRow{ConvertTarget::html, "html"};
    return std::nullopt;
}

namespace {

// The scratch folder is the user's alone: made new (mode 0700), never one that is already there,
// since another account that guessed the name could read or plant the note in its own folder.
// A taken name moves on to the next counter value.
std::expected<fs::path, std::string> make_scratch_folder() {
    // A relative TMPDIR counts as unset: pandoc runs inside the scratch folder, where a relative
    // path to its input would lead nowhere.
    const std::string parent = platform::temp_folder();
    auto next_name = [&] {
        return fs::path(parent) / fmt::format("norvel4-{}-{}", ::getpid(), CONVERT_DIR_COUNTER.fetch_add(1));
    };
    bool parents_made = false;
    fs::path scratch = next_name();
    for (;;) {
        if (::mkdir(scratch.c_str(), 0700) == 0) return scratch;
        int err = errno;
        if (err == EEXIST) {
            scratch = next_name();
        } else if (err == ENOENT && !parents_made) {
            // A temporary folder that is missing is made, with the usual modes.
            if (auto made = platform::create_directories(parent); !made) return std::unexpected(made.error().text());
            parents_made = true;
        } else {
            return std::unexpected(platform::system_error_text(err));
        }
    }
}

// Paths as argument text: UTF-8, with invalid bytes shown as U+FFFD.
std::string as_argument(const fs::path& p) { return platform::utf8_lossy(p.native()); }

// A new file only, and never through a link: the folder is ours, and this keeps it so.
std::expected<void, std::string> write_input(const std::string& path, std::string_view markdown) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(platform::system_error_text(errno));
    platform::UniqueFd file(fd);
    if (auto w = platform::write_all(file.get(), markdown); !w) return std::unexpected(w.error().text());
    if (auto c = file.close(); !c) return std::unexpected(c.error().text());
    return {};
}

std::expected<host::Bytes, std::string> read_output(const std::string& path) {
    auto file = platform::open_read(path);
    if (!file) return std::unexpected(file.error().text());
    auto bytes = platform::read_all_bytes(file->get());
    if (!bytes) return std::unexpected(bytes.error().text());
    return std::move(*bytes);
}

// How the child's events decide the conversion: nothing (go on to read the output) or a failure.
std::optional<std::string> await_pandoc(platform::Receiver<platform::ProcessEvent>& events) {
    using Kind = platform::ProcessEvent::Kind;
    std::string errors;
    while (auto event = events.receive()) {
        switch (event->kind) {
            case Kind::stderr_chunk: errors += platform::utf8_lossy(event->data); break;
            case Kind::stdout_chunk: break;
            case Kind::error: return "pandoc error: " + event->data;
            case Kind::terminated: {
                const auto& code = event->termination.code;
                if (code && *code == 0) return std::nullopt;
                std::string status = code ? fmt::format("Some({})", *code) : std::string("None");
                return fmt::format("pandoc exited with {}: {}", status, errors);
            }
        }
    }
    // The stream ended without a termination: the output file decides.
    return std::nullopt;
}

}  // namespace

std::expected<host::Bytes, std::string> convert_markdown(std::string_view markdown, std::string_view target,
                                                         host::App& app) {
    auto row = find_target(target);
    if (!row) return std::unexpected(fmt::format("unsupported target: {}", target));

    auto made = make_scratch_folder();
    if (!made) return std::unexpected(std::move(made).error());
    const fs::path& scratch = *made;

    fs::path input = scratch / "input.md";
    fs::path output = scratch / fmt::format("output.{}", row->extension);
    if (auto written = write_input(input.native(), markdown); !written) return std::unexpected(written.error());

    std::vector<std::string> args{as_argument(input), "-o", as_argument(output), "--from=gfm+hard_line_breaks"};
    if (row->target == ConvertTarget::pdf) {
        args.insert(args.end(),
                    {"--pdf-engine=typst", "--variable=mainfont:Helvetica Neue", "--variable=monofont:Menlo"});
    } else if (row->target == ConvertTarget::word) {
        // The path is handed over whether or not the file is there; pandoc reports a missing one.
        if (auto resources = app.resource_dir())
            args.push_back(fmt::format("--reference-doc={}", as_argument(*resources / "resources/reference.docx")));
    }
    std::string font_paths = "/usr/share/fonts:/usr/local/share/fonts";

    host::Sidecars* sidecars = app.services().sidecars;
    if (!sidecars)
        return std::unexpected(std::string("sidecar pandoc not found: the sidecar service is not switched on"));
    auto command = sidecars->command("pandoc");
    if (!command) return std::unexpected("sidecar pandoc not found: " + command.error());
    command->args = std::move(args);
    command->working_dir = scratch;
    command->added_env = {{"TYPST_FONT_PATHS", std::move(font_paths)}};
    auto started = sidecars->spawn(*command);
    if (!started) return std::unexpected("spawn pandoc failed: " + started.error());

    if (auto failure = await_pandoc(started->events)) return std::unexpected(std::move(*failure));

    auto bytes = read_output(output.native());
    if (!bytes) return std::unexpected(bytes.error());
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return bytes;
}

host::Answer convert_to(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(markdown, args.string("markdown"));
    NORVEL_ARG(target, args.string("target"));
    auto converted = convert_markdown(markdown, target, *call.app);
    if (!converted) return host::Answer::error(std::move(converted).error());
    // The page receives the JSON array of the numbers; the bytes travel raw to get there.
    return host::Answer::byte_list(std::move(*converted));
}

}  // namespace norvel::vault
