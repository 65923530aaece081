/*
 * Builds the "vault:changed" payload text by hand, so the keys always come out in the same order
 * with no whitespace. Every string goes through the shared JSON string appender.
 */
#include "watcher/vault_change.hpp"

#include "platform/json_text.hpp"

namespace norvel::watcher {

std::string to_json(const VaultChange& change) {
    using platform::append_json_string;
    std::string out;
    // The reserve is only an estimate of 32 bytes per path and 64 per rename; a longer result just
    // grows the buffer.
    out.reserve(64 + change.vault.size() + change.paths.size() * 32 + change.renames.size() * 64);
    out += "{\"vault\":";
    append_json_string(out, change.vault);
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < change.paths.size(); ++i) {
        if (i) out.push_back(',');
        append_json_string(out, change.paths[i]);
    }
    out += "],\"renames\":[";
    for (std::size_t i = 0; i < change.renames.size(); ++i) {
        if (i) out.push_back(',');
        out += "{\"from\":";
        append_json_string(out, change.renames[i].from);
        out += ",\"to\":";
        append_json_string(out, change.renames[i].to);
        out.push_back('}');
    }
    out += "]}";
    return out;
}

}  // namespace norvel::watcher
