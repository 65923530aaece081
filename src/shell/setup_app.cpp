#include "shell/setup_app.hpp"

#include "shell/menu.hpp"
#include "shell/quick_note_file.hpp"
#include "shell/quick_note_shortcut.hpp"
#include "shell/shortcut_state.hpp"

namespace norvel::shell {

host::Status setup_app(host::App& app) {
    // The watch registry, the application menu with its router, then the tray icon.
    if (auto built = build_menu(app); !built) return built;
    app.state().manage(engagement::ShortcutStateData{});
    // A stored accelerator the desktop refuses leaves this run without a quick-note shortcut.
    (void)replace_quick_note_shortcut(app, stored_quick_note_shortcut(app));
    return {};
}

}  // namespace norvel::shell
