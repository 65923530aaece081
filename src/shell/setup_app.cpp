#include "shell/setup_app.hpp"

#include "shell/menu.hpp"
#include "shell/quick_note_file.hpp"
#include "shell/shortcut_state.hpp"

namespace norvel::shell {

host::Status setup_app(host::App& app) {
    // The watch registry, the application menu with its router, then the tray icon.
    if (auto built = build_menu(app); !built) return built;
    app.state().manage(engagement::ShortcutStateData{});
    // The accelerator is worked out now; registering it comes with the global-shortcut service.
    (void)stored_quick_note_shortcut(app);
    return {};
}

}  // namespace norvel::shell
