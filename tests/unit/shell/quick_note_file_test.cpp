#include <gtest/gtest.h>

#include "shell/quick_note_file.hpp"

using norvel::shell::parse_quick_note_shortcut;

TEST(QuickNoteFile, StoredValues) {
    const std::optional<std::string> dflt = "Ctrl+Alt+N";
    struct Case {
        const char* bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {"null", std::nullopt},
        {" \t\r\nnull\n", std::nullopt},
        {" \"Super+K\"\n", "Super+K"},
        {"\"  spaced \\u0041 \"", "  spaced A "},
        {"\"not valid accelerator\"", "not valid accelerator"},
        {"", dflt},
        {"42", dflt},
        {"{\"a\":1}", dflt},
        {"Ctrl+Alt+N+Q", dflt},
        {"\"Ctrl+K\" x", dflt},
        {"\"Ctrl+K\"\"Ctrl+J\"", dflt},
        {"\xEF\xBB\xBF\"Ctrl+K\"", dflt},
        {"\f\"Ctrl+K\"", dflt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_quick_note_shortcut(c.bytes), c.expected) << c.bytes;
}
