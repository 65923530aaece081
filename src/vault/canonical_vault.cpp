/*
 * Resolves a vault folder to one canonical text form and answers it to the pages as JSON.
 * canonical_vault resolves links and requires a directory, then makes the text valid UTF-8 with
 * forward slashes. to_json writes the path and the key, and vault_canonical_path answers that
 * record or the error text.
 */
#include "vault/canonical_vault.hpp"

#include <algorithm>

#include "platform/file_system.hpp"
#include "platform/json_record.hpp"
#include "platform/utf8.hpp"
#include "vault/answers.hpp"
#include "vault/file_errors.hpp"

namespace norvel::vault {

std::expected<CanonicalVault, std::string> canonical_vault(std::string_view vault) {
    auto real = platform::canonical(std::string(vault));
    if (!real) return std::unexpected(failure_text("folder unavailable: ", real.error()));
    if (!platform::is_directory(*real)) return std::unexpected(std::string("not a folder"));
    std::string text = platform::utf8_lossy(*real);
    std::replace(text.begin(), text.end(), '\\', '/');
    // Both fields get the same text, so comparing keys is an exact match, case included.
    return CanonicalVault{text, text};
}

std::string to_json(const CanonicalVault& v) {
    std::string out;
    platform::JsonRecord(out).string("path", v.path).string("comparisonKey", v.comparison_key).close();
    return out;
}

host::Answer vault_canonical_path(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    return answer_json(canonical_vault(vault), [](const CanonicalVault& canonical) { return to_json(canonical); });
}

}  // namespace norvel::vault
