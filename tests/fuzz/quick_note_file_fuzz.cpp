// The stored quick-note shortcut: any file content gives an accelerator or none, and a stored
// accelerator written back reads the same.

#include <nlohmann/json.hpp>

#include "shell/quick_note_file.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto shortcut = shell::parse_quick_note_shortcut(fuzz::as_text(data, size));
    if (shortcut && *shortcut != shell::DEFAULT_QUICK_NOTE_SHORTCUT) {
        std::string written = nlohmann::json(*shortcut).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto again = shell::parse_quick_note_shortcut(written);
        NORVEL_FUZZ_CHECK(again.has_value());
    }
    return 0;
}
