#pragma once
// Handing a note saved in the quick-capture window over to the main window "main": its id waits
// in PENDING_CAPTURE_NOTE until the main page takes it, so an event that reaches the page before
// it listens loses nothing.

#include <string_view>

#include "host/api/app.hpp"
#include "host/api/call.hpp"

namespace norvel::shell {

// A note id the capture page may hand over: 1 to 1024 bytes, no surrounding whitespace, no
// control characters, no "://", no backslash, not absolute, no ".." component.
bool is_valid_capture_note_id(std::string_view id);

void notify_capture_note_ready(host::App& app);

host::Answer show_capture_note(host::Call& call);
host::Answer take_capture_note(host::Call& call);

}  // namespace norvel::shell
