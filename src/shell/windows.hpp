#pragma once
// The two window openers, and the window commands of the pages.

#include <atomic>
#include <cstdint>

#include "host/api/app.hpp"
#include "host/api/call.hpp"

namespace norvel::shell {

// Numbers the further main windows "main-1", "main-2", ...; only ever grows.
extern std::atomic<std::uint32_t> MAIN_WINDOW_COUNTER;

host::Status open_main_window(host::App& app);
host::Status show_capture_window(host::App& app);
// Unminimizes, shows and focuses the window; what fails is logged, and the rest still done.
void bring_forward(host::App& app, std::string_view label);

context::WindowSpec capture_window_spec();

host::Answer focus_window_now(host::Call& call);
host::Answer open_quick_note(host::Call& call);

}  // namespace norvel::shell
