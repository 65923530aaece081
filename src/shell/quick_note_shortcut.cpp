#include "shell/quick_note_shortcut.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/api/command.hpp"
#include "platform/failure_log.hpp"
#include "platform/file_system.hpp"
#include "platform/json_text.hpp"
#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"
#include "shell/shortcut_state.hpp"
#include "shell/windows.hpp"

namespace norvel::shell {

namespace {

constexpr std::size_t MAX_SHORTCUT_BYTES = 80;

engagement::ShortcutStateData& shortcut_state(host::App& app) {
    // setup_app puts the state in place before any page call; this only covers being asked first.
    app.state().manage(engagement::ShortcutStateData{});
    return *app.state().get<engagement::ShortcutStateData>();
}

// Writes the file whole and flushes it to the disk before it replaces the stored setting, and
// flushes the folder afterwards, so a crash leaves either the old setting or the new one.
bool save_shortcut(host::App& app, const std::optional<std::string>& accelerator) {
    auto dir = app.config_dir();
    if (!dir) return false;
    const std::string folder = dir->string();
    if (!platform::create_directories(folder)) return false;
    // A text that is not UTF-8 is not stored at all rather than stored changed.
    if (accelerator && !platform::is_valid_utf8(*accelerator)) return false;
    std::string json = accelerator ? platform::json_dump(*accelerator) : std::string("null");
    const std::string tmp = folder + "/quick-note-shortcut.tmp";
    const std::string target = folder + "/quick-note-shortcut.json";
    platform::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    if (!platform::write_all(fd.get(), json) || !platform::data_sync(fd.get()) || !fd.close()) return false;
    if (!platform::rename(tmp, target)) return false;
    // The new setting is in place either way; a folder that cannot be flushed does not undo it.
    (void)platform::sync_directory(folder);
    return true;
}

}  // namespace

host::Status replace_quick_note_shortcut(host::App& app, std::optional<std::string> accelerator) {
    auto [lock, stored] = shortcut_state(app).lock();
    if (*stored == accelerator) return {};
    host::GlobalShortcut* service = app.services().global_shortcut;

    std::optional<platform::Accelerator> registered;
    if (accelerator) {
        if (!service) return std::unexpected(std::string("Shortcut is unavailable"));
        auto parsed = service->parse(*accelerator);
        if (!parsed) return std::unexpected(std::string("Invalid shortcut"));
        host::App* owner = &app;
        auto handler = [owner](const platform::Accelerator& a, host::ShortcutState s) {
            on_quick_note_shortcut(*owner, a, s);
        };
        if (!service->register_shortcut(*parsed, handler))
            return std::unexpected(std::string("Shortcut is unavailable"));
        registered = *parsed;
    }
    if (*stored) {
        // A stored text was accepted by the service when it was registered, so it parses.
        std::expected<platform::Accelerator, std::string> old = std::unexpected(std::string());
        if (service) old = service->parse(**stored);
        if (!old || !service->unregister_shortcut(*old)) {
            if (registered)
                platform::log_if_failed(service->unregister_shortcut(*registered),
                                        "the new quick-note shortcut could not be taken back");
            return std::unexpected(std::string("Could not replace shortcut"));
        }
    }
    *stored = std::move(accelerator);
    return {};
}

std::optional<std::string> current_quick_note_shortcut(host::App& app) {
    auto [lock, stored] = shortcut_state(app).lock();
    return *stored;
}

void on_quick_note_shortcut(host::App& app, const platform::Accelerator&, host::ShortcutState state) {
    if (state == host::ShortcutState::pressed)
        platform::log_if_failed(show_capture_window(app), "the quick-note shortcut could not open the capture window");
}

host::Answer get_quick_note_shortcut(host::Call& call) {
    auto current = current_quick_note_shortcut(*call.app);
    return host::Answer::json(current ? nlohmann::json(*current).dump() : "null");
}

host::Answer set_quick_note_shortcut(host::Call& call) {
    NORVEL_ARG(shortcut, host::Args(call).optional_string("shortcut"));
    if (shortcut) {
        std::string trimmed(platform::trim_white_space(*shortcut));
        if (trimmed.empty() || trimmed.size() > MAX_SHORTCUT_BYTES) return host::Answer::error("Invalid shortcut");
        shortcut = std::move(trimmed);
    }
    host::App& app = *call.app;
    std::optional<std::string> previous = current_quick_note_shortcut(app);
    if (auto replaced = replace_quick_note_shortcut(app, shortcut); !replaced)
        return host::Answer::error(std::move(replaced).error());
    if (!save_shortcut(app, shortcut)) {
        platform::log_if_failed(replace_quick_note_shortcut(app, std::move(previous)),
                                "the previous quick-note shortcut could not be put back");
        return host::Answer::error("Could not save shortcut");
    }
    return host::Answer::null();
}

}  // namespace norvel::shell
