/*
 * Opens the main and capture windows and brings windows to the front for page commands and the
 * tray. open_main_window picks a label by whether "main" already exists and builds a window from a
 * trimmed copy of the main spec. show_capture_window reuses an existing capture window or builds
 * one from capture_window_spec. bring_forward backs focus_window_now, and open_quick_note turns a
 * capture failure into an error answer.
 */
#include "shell/windows.hpp"

#include <fmt/format.h>

#include <string>

#include "platform/failure_log.hpp"

namespace norvel::shell {

// Shared by every thread that opens main windows; the atomic fetch_add keeps each extra label
// distinct.
std::atomic<std::uint32_t> MAIN_WINDOW_COUNTER{0};

host::Status open_main_window(host::App& app) {
    context::WindowSpec spec = context::main_window_spec();
    spec.create_at_start = false;
    if (app.has_window("main")) {
        // fetch_add returns the old value, so the counter at 0 gives "main-1" and leaves 1. Once
        // "main" is closed, the next window is "main" again while the counter keeps its value.
        std::uint32_t n = MAIN_WINDOW_COUNTER.fetch_add(1) + 1;
        spec.label = "main-" + std::to_string(n);
    } else {
        spec.label = "main";
    }
    // Only what every main window shares is carried over: page, title and sizes.
    context::WindowSpec window;
    window.label = spec.label;
    window.page = spec.page;
    window.title = spec.title;
    window.inner_size = spec.inner_size;
    window.min_inner_size = spec.min_inner_size;
    // A build failure returns before any focus attempt; a focus failure is only logged and still
    // counts as success.
    if (auto built = app.build_window(window); !built) return built;
    platform::log_if_failed(app.focus_window(window.label), "the new main window could not be focused");
    return {};
}

context::WindowSpec capture_window_spec() {
    context::WindowSpec spec;
    spec.label = "capture";
    spec.page = "app/capture.html";
    spec.title = "New note";
    spec.inner_size = context::Size{420, 270};
    spec.min_inner_size = context::Size{360, 230};
    spec.resizable = false;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.skip_pager = true;
    spec.centred = true;
    return spec;
}

host::Status show_capture_window(host::App& app) {
    if (app.has_window("capture")) {
        // Shown as it is, not rebuilt: the text typed into it stays.
        platform::log_if_failed(app.show_window("capture"), "the capture window could not be shown");
        platform::log_if_failed(app.focus_window("capture"), "the capture window could not be focused");
        return {};
    }
    // Only reached when no "capture" window exists, so this path does not build a second one.
    if (auto built = app.build_window(capture_window_spec()); !built) return built;
    platform::log_if_failed(app.focus_window("capture"), "the capture window could not be focused");
    return {};
}

void bring_forward(host::App& app, std::string_view label) {
    std::string name = fmt::format("window `{}`", label);
    platform::log_if_failed(app.unminimize_window(label), name + " could not be unminimized");
    platform::log_if_failed(app.show_window(label), name + " could not be shown");
    platform::log_if_failed(app.focus_window(label), name + " could not be focused");
}

host::Answer focus_window_now(host::Call& call) {
    // Acts on the window that sent the call, not on one named in the arguments.
    bring_forward(*call.app, call.window_label);
    return host::Answer::null();
}

host::Answer open_quick_note(host::Call& call) {
    // The status text from show_capture_window is dropped; the page only gets this fixed message.
    if (!show_capture_window(*call.app)) return host::Answer::error("Could not open quick note");
    return host::Answer::null();
}

}  // namespace norvel::shell
