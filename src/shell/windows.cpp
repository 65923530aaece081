#include "shell/windows.hpp"

#include <string>

namespace norvel::shell {

std::atomic<std::uint32_t> MAIN_WINDOW_COUNTER{0};

host::Status open_main_window(host::App& app) {
    context::WindowSpec spec = context::main_window_spec();
    spec.create_at_start = false;
    if (app.has_window("main")) {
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
    if (auto built = app.build_window(window); !built) return built;
    (void)app.focus_window(window.label);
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
        (void)app.show_window("capture");
        (void)app.focus_window("capture");
        return {};
    }
    if (auto built = app.build_window(capture_window_spec()); !built) return built;
    (void)app.focus_window("capture");
    return {};
}

host::Answer focus_window_now(host::Call& call) {
    host::App& app = *call.app;
    (void)app.unminimize_window(call.window_label);
    (void)app.show_window(call.window_label);
    (void)app.focus_window(call.window_label);
    return host::Answer::null();
}

host::Answer open_quick_note(host::Call& call) {
    if (!show_capture_window(*call.app)) return host::Answer::error("Could not open quick note");
    return host::Answer::null();
}

}  // namespace norvel::shell
