#pragma once
// The application handle that commands and the shell's logic talk to. The GTK + WebKit host
// implements it; tests use a fake. Every operation may be called from any thread: window work is
// carried out on the GUI thread and its result handed back.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "host/api/runtime.hpp"
#include "host/api/services.hpp"
#include "host/api/state.hpp"

namespace norvel::host {

using Status = std::expected<void, std::string>;

class App {
public:
    virtual ~App() = default;

    // Builds a window with its web view. Refused when the label is in use or being built.
    virtual Status build_window(const context::WindowSpec& spec) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Status show_window(std::string_view label) = 0;
    virtual Status unminimize_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    // Hands a script to the web view of a window to run in its page, without waiting for it.
    virtual Status evaluate_script(std::string_view label, std::string_view script) = 0;

    // Sends an event with a JSON payload to every window, or to the windows of one label.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

    // Folders named after the application identifier (XDG base directories).
    virtual std::expected<std::filesystem::path, std::string> config_dir() = 0;
    virtual std::expected<std::filesystem::path, std::string> cache_dir() = 0;
    virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;

    // Ends the event loop, and with it the program, with `status`; open windows are not asked.
    virtual void exit(int status) = 0;

    // Runs `work` on the GUI thread (now, when called there).
    virtual void run_on_gui(std::function<void()> work) = 0;

    virtual const context::AppContext& context() const = 0;
    virtual StateStore& state() = 0;
    virtual Runtime& runtime() = 0;
    // The host services switched on for this run (see services.hpp); pointers stay valid for the
    // life of the App.
    virtual Services& services() = 0;
};

}  // namespace norvel::host
