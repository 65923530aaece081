// The path guard and file-name cleaning: a relative path the guard accepts resolves inside the
// vault, and a cleaned title is a plain file-name stem.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/path_text.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "vault/file_name.hpp"
#include "vault/path_guard.hpp"

using namespace norvel;
namespace fs = std::filesystem;

namespace {

// A small vault with a folder, a note and links that stay inside and lead out, made once and
// removed when the program ends.
struct ScratchVault {
    fs::path root = fs::temp_directory_path() / ("norvel-fuzz-vault-" + std::to_string(::getpid()));
    std::string vault;

    ScratchVault() {
        fs::remove_all(root);
        fs::create_directories(root / "vault" / "d");
        fs::create_directories(root / "outside");
        std::FILE* f = std::fopen((root / "vault" / "d" / "n.md").c_str(), "w");
        if (f) std::fclose(f);
        std::error_code ec;
        fs::create_directory_symlink("d", root / "vault" / "in", ec);
        fs::create_directory_symlink(root / "outside", root / "vault" / "out", ec);
        fs::create_symlink("missing", root / "vault" / "dangling", ec);
        vault = fs::canonical(root / "vault").string();
    }
    ~ScratchVault() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const std::string& vault_folder() {
    static const ScratchVault scratch;
    return scratch.vault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    const std::string& vault = vault_folder();
    // A path with a NUL may pass the guard: every file operation refuses it before the system
    // sees it ("file name contained an unexpected NUL byte"), so only the others must resolve inside.
    auto guarded = vault::guard_vault_path(vault, text);
    if (guarded && text.find('\0') == std::string_view::npos) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(*guarded, ec);
        if (!ec) NORVEL_FUZZ_CHECK(platform::is_within(vault, resolved.string()));
    }
    std::string stem = vault::sanitize_file_name(text);
    NORVEL_FUZZ_CHECK(!stem.empty());
    NORVEL_FUZZ_CHECK(stem.find('/') == std::string::npos && stem.find('\0') == std::string::npos);
    NORVEL_FUZZ_CHECK(stem[0] != '.');
    return 0;
}
