#include <array>

#include "host/api/app.hpp"
#include "vault/commands.hpp"
#include "vault/ignore_rules.hpp"
#include "vault/listing.hpp"
#include "vault/search.hpp"
#include "vault/vault_folders.hpp"

namespace norvel::vault {

host::Answer vault_list(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    return host::json_answer(
        call, "list task failed: ", [vault = std::move(vault)]() mutable -> std::expected<std::string, std::string> {
            auto listing = list_vault_entries(std::move(vault));
            if (!listing) return std::unexpected(std::move(listing).error());
            return listing_json(*listing);
        });
}

host::Answer vault_search(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(query, args.string("query"));
    return host::json_answer(
        call, "search task failed: ",
        [vault = std::move(vault), query = std::move(query)]() -> std::expected<std::string, std::string> {
            auto hits = search_vault(vault, query);
            if (!hits) return std::unexpected(std::move(hits).error());
            return search_hits_json(*hits);
        });
}

host::Answer vault_ignored_paths(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(paths, args.strings("paths"));
    return host::json_answer(
        call, "ignore task failed: ",
        [vault = std::move(vault), paths = std::move(paths)]() -> std::expected<std::string, std::string> {
            auto ignored = filter_ignored_paths(vault, paths);
            if (!ignored) return std::unexpected(std::move(ignored).error());
            return to_json(*ignored);
        });
}

std::span<const host::Command> listing_commands() {
    static constexpr std::array commands{
        host::Command{"vault_list", host::Runs::async, vault_list},
        host::Command{"vault_search", host::Runs::async, vault_search},
        host::Command{"vault_ignored_paths", host::Runs::async, vault_ignored_paths},
    };
    return commands;
}

}  // namespace norvel::vault
