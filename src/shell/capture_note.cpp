/*
 * The capture page calls show_capture_note, which checks the caller and the id, parks the id in
 * PENDING_CAPTURE_NOTE, opens or raises "main" and sends it a ready event. The main page then
 * calls take_capture_note, which empties the slot, so the id is handed over once.
 */
#include "shell/capture_note.hpp"

#include <nlohmann/json.hpp>

#include "host/api/command.hpp"
#include "platform/path_text.hpp"
#include "platform/unicode_text.hpp"
#include "shell/process_slots.hpp"
#include "shell/windows.hpp"
#include "vault/note_read.hpp"

namespace norvel::shell {

namespace {

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded as C2 80..C2 9F).
bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // Example: U+0085 is encoded as C2 85, so a 0xC2 byte followed by 0x85 is refused.
        if (b == 0xC2 && i + 1 < s.size()) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

bool is_valid_capture_note_id(std::string_view id) {
    if (id.empty() || id.size() > 1024) return false;
    // Trimming must not change the length, so " a.md" (5 bytes, 4 once trimmed) is refused.
    if (platform::trim_white_space(id).size() != id.size()) return false;
    if (has_control_character(id)) return false;
    if (id.find("://") != std::string_view::npos) return false;
    if (id.find('\\') != std::string_view::npos) return false;
    // The empty test above guarantees that front() has a byte to read.
    if (id.front() == '/') return false;
    return !platform::has_parent_component(id);
}

void notify_capture_note_ready(host::App& app) { app.emit_to("main", "norvel4:capture-note-ready", "null"); }

host::Answer show_capture_note(host::Call& call) {
    NORVEL_ARG(doc_id, host::Args(call).string("docId"));
    NORVEL_ARG(vault, host::Args(call).optional_string("vault"));
    if (call.window_label != "capture") return host::Answer::error("capture window required");
    if (!is_valid_capture_note_id(doc_id)) return host::Answer::error("invalid note id");
    // Only that the note can be read there counts; its text is not needed.
    if (vault && !vault::read_note(*vault, doc_id)) return host::Answer::error("note was not saved in the vault");

    host::App& app = *call.app;
    // Stored before any window is opened, so the page of a newly made main window can take it once
    // it loads; an id not yet taken is replaced.
    PENDING_CAPTURE_NOTE.put(doc_id);
    if (!app.has_window("main")) {
        if (auto opened = open_main_window(app); !opened) {
            // Cleared on failure, so a later main window does not pick up an id whose capture was
            // reported as failed.
            PENDING_CAPTURE_NOTE.put(std::nullopt);
            return host::Answer::error(std::move(opened).error());
        }
    }
    // The event goes out only if "main" exists by now; otherwise the id simply waits in the slot.
    if (app.has_window("main")) {
        bring_forward(app, "main");
        notify_capture_note_ready(app);
    }
    return host::Answer::null();
}

host::Answer take_capture_note(host::Call& call) {
    if (call.window_label != "main") return host::Answer::error("main window required");
    std::optional<std::string> id = PENDING_CAPTURE_NOTE.take();
    // Taking empties the slot, so a second call answers null.
    return host::Answer::json(id ? nlohmann::json(*id).dump() : "null");
}

}  // namespace norvel::shell
