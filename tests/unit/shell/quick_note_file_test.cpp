#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/quick_note_file.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/scratch_folder.hpp"

using norvel::shell::parse_quick_note_shortcut;
using norvel::shell::stored_quick_note_shortcut;

namespace {
const std::optional<std::string> dflt = "Ctrl+Alt+N";
}

TEST(QuickNoteFile, StoredValues) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::optional<std::string> expected;
    } cases[] = {
        {"null", std::nullopt},
        {" \t\r\nnull\n", std::nullopt},
        {" \"Super+K\"\n", "Super+K"},
        {"\"  spaced \\u0041 \"", "  spaced A "},
        {"\"not valid accelerator\"", "not valid accelerator"},
        {"", dflt},
        {"  \n", dflt},
        {"42", dflt},
        {"{\"a\":1}", dflt},
        {"[\"Ctrl+K\"]", dflt},
        {"Ctrl+Alt+N+Q", dflt},
        {"nul", dflt},
        {"\"Ctrl+K\" x", dflt},
        {"\"Ctrl+K\"\"Ctrl+J\"", dflt},
        {"\xEF\xBB\xBF\"Ctrl+K\"", dflt},
        {"\f\"Ctrl+K\"", dflt},
        // The JSON reader would stop at a NUL byte and take what came before it.
        {"\"Ctrl+K\"\0junk"s, dflt},
        {"null\0"s, dflt},
        {"\"Ctrl\0+K\""s, dflt},
        {"\"\\ud800\"", dflt},
        {"\"\xFF\"", dflt},
        {std::string(1 << 20, '['), dflt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_quick_note_shortcut(c.bytes), c.expected) << c.bytes.substr(0, 40);
}

// What start-up reads from the configuration folder: anything that is not a readable regular file
// holding a stored value gives the default, at once and without failing.
TEST(QuickNoteFile, ReadFromTheConfigurationFolder) {
    const std::string name = "quick-note-shortcut.json";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::optional<std::string> expected;
    } cases[] = {
        {"no file", [](const auto&) {}, dflt},
        {"a string", [&](const auto& d) { std::ofstream(d / name) << " \"Alt+Q\"\n"; }, "Alt+Q"},
        {"null", [&](const auto& d) { std::ofstream(d / name) << "null"; }, std::nullopt},
        {"through a link",
         [&](const auto& d) {
             std::ofstream(d / "real.json") << "\"Alt+L\"";
             std::filesystem::create_symlink(d / "real.json", d / name);
         },
         "Alt+L"},
        {"a dangling link", [&](const auto& d) { std::filesystem::create_symlink(d / "gone", d / name); }, dflt},
        {"a folder", [&](const auto& d) { std::filesystem::create_directory(d / name); }, dflt},
        // Nobody writes to the pipe: a blocking read would hang start-up.
        {"a pipe", [&](const auto& d) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0600), 0); }, dflt},
    };
    for (const auto& c : cases) {
        norvel::test::ScratchFolder dir;
        c.make(dir.path());
        norvel::test::FakeApp app;
        app.config = dir.path();
        EXPECT_EQ(stored_quick_note_shortcut(app), c.expected) << c.what;
    }
    norvel::test::FakeApp no_folder;  // the configuration folder cannot be resolved
    EXPECT_EQ(stored_quick_note_shortcut(no_folder), dflt);
}
