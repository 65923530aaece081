#include "shell/setup_app.hpp"

#include <fmt/format.h>

#include "platform/failure_log.hpp"
#include "shell/menu.hpp"
#include "shell/quick_note_file.hpp"
#include "shell/quick_note_shortcut.hpp"
#include "shell/shortcut_state.hpp"
#include "shell/tray.hpp"
#include "watcher/watch_registry.hpp"

namespace norvel::shell {

host::Status setup_app(host::App& app) {
    // The state the commands look up, then the menu and the tray; a failure of either ends the
    // setup before the shortcut step.
    app.state().manage(watcher::WatchRegistry{});
    if (auto built = build_menu(app); !built) return built;
    if (auto built = build_tray(app); !built) return built;
    app.state().manage(engagement::ShortcutStateData{});
    // A stored accelerator the desktop refuses leaves this run without a quick-note shortcut.
    std::optional<std::string> stored = stored_quick_note_shortcut(app);
    std::string what = fmt::format("the quick-note shortcut \"{}\" was not registered", stored.value_or(""));
    platform::log_if_failed(replace_quick_note_shortcut(app, std::move(stored)), what);
    return {};
}

}  // namespace norvel::shell
