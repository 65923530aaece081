#include "shell/setup_app.hpp"

#include "shell/quick_note_file.hpp"
#include "shell/quick_note_shortcut.hpp"
#include "shell/shortcut_state.hpp"
#include "watcher/watch_registry.hpp"

namespace norvel::shell {

host::Status setup_app(host::App& app) {
    app.state().manage(watcher::WatchRegistry{});
    // The application menu, its router and the tray icon are not built yet; they come here,
    // before the shortcut state, and a failure of theirs is returned at once.
    app.state().manage(engagement::ShortcutStateData{});
    // A stored accelerator the desktop refuses leaves this run without a quick-note shortcut.
    (void)replace_quick_note_shortcut(app, stored_quick_note_shortcut(app));
    return {};
}

}  // namespace norvel::shell
