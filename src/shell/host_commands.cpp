#include "shell/host_commands.hpp"

#include <fcntl.h>

#include <cerrno>

#include "host/api/command.hpp"
#include "platform/file_system.hpp"
#include "platform/json_text.hpp"
#include "shell/process_slots.hpp"
#include "shell/windows.hpp"

namespace norvel::shell {

namespace {

host::Answer string_or_null(std::optional<std::string> value) {
    if (!value) return host::Answer::null();
    std::string out;
    platform::append_json_string(out, *value);
    return host::Answer::json(std::move(out));
}

host::Answer write_failed(const platform::SystemError& error) {
    return host::Answer::error("write failed: " + error.text());
}

}  // namespace

host::Answer open_in_new_window(host::Call& call) {
    NORVEL_ARG(path, host::Args(call).string("path"));
    // Set aside before the window exists, and kept there when it cannot be made: the next page
    // that asks gets it.
    OPENED_FILE.put(std::move(path));
    if (auto opened = open_main_window(*call.app); !opened) return host::Answer::error(opened.error());
    return host::Answer::null();
}

host::Answer take_opened_file(host::Call&) { return string_or_null(OPENED_FILE.take()); }

host::Answer take_opened_url(host::Call&) { return string_or_null(OPENED_URL.take()); }

host::Answer save_file(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(path, args.string("path"));
    NORVEL_ARG(bytes, args.bytes("bytes"));
    // Written in place, as the user chose it in the save dialog: no folder made, no rename.
    // Opened without waiting: a FIFO nobody reads (or a device that is not ready) fails at once
    // instead of holding the GUI thread. The writes then block as usual.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) return write_failed(platform::SystemError{errno, {}});
    if (int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return write_failed(platform::SystemError{errno, {}});
    auto text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = platform::write_all(fd.get(), text); !written) return write_failed(written.error());
    // Some file systems report a failed write only when the file is closed.
    if (auto closed = fd.close(); !closed) return write_failed(closed.error());
    return host::Answer::null();
}

host::Answer print_note(host::Call& call) {
    // The page prepares what is printed before it calls; the dialog is the web view's own.
    if (auto handed = call.app->evaluate_script(call.window_label, "window.print()"); !handed)
        return host::Answer::error(handed.error());
    return host::Answer::null();
}

host::Answer set_default_md_handler(host::Call&) { return host::Answer::error("macOS only"); }

}  // namespace norvel::shell
