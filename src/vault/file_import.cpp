#include "vault/file_import.hpp"

#include <memory>
#include <optional>

#include <glib.h>

#include "host/api/command.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"
#include "vault/answers.hpp"
#include "vault/file_errors.hpp"
#include "vault/path_guard.hpp"

namespace norvel::vault {

namespace {

// Copies are numbered from 2 up to this, so after the plain name at most 997 numbered names are
// tried before the import gives up.
constexpr int LAST_COPY_NUMBER = 998;

}  // namespace

std::expected<std::string, std::string> file_url_to_path(std::string_view url) {
    const std::string text(url);
    GError* error = nullptr;
    // The encoded flags leave percent escapes in the path, to be decoded by g_uri_unescape_bytes
    // below.
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(text.c_str(),
                    GUriFlags(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT),
                    &error),
        &g_uri_unref);
    if (!uri) {
        std::string reason = "bad file url: " + std::string(error ? error->message : "invalid address");
        if (error) g_error_free(error);
        return std::unexpected(std::move(reason));
    }
    // Only a file of this machine has a local path.
    const char* host = g_uri_get_host(uri.get());
    if (host && *host && g_ascii_strcasecmp(host, "localhost") != 0) return std::unexpected("bad file url: " + text);
    const char* path = g_uri_get_path(uri.get());
    // An address with no path names the root folder.
    if (!path || !*path) return std::string("/");
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_uri_unescape_bytes(path, -1, nullptr, nullptr),
                                                            &g_bytes_unref);
    if (!bytes) return std::unexpected("bad file url: " + text);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // Built with its size, so a decoded NUL stays in the path rather than cutting it short.
    return std::string(data, size);
}

std::expected<std::string, std::string> import_vault_file(std::string_view vault, std::string_view src) {
    std::string source;
    if (src.size() >= 7 && src.starts_with("file://")) {
        auto local = file_url_to_path(src);
        if (!local) return local;
        source = std::move(*local);
    } else if (src.find("://") != std::string_view::npos) {
        return std::unexpected("unsupported source (" + std::string(src) +
                               ") \u2014 copy the file into the app's folder instead");
    } else {
        source = std::string(src);
    }

    if (!path_exists(source)) return std::unexpected("source not found: " + platform::utf8_lossy(source));
    auto name = platform::last_entry_name(source);
    if (!name || !platform::is_valid_utf8(*name)) return std::unexpected(std::string("bad source path"));

    std::string stem(*name), extension;
    // dot > 0 keeps a leading dot in the stem: ".bashrc" gets no extension, while "a.tar.gz" gives
    // stem "a.tar" and extension ".gz".
    if (std::size_t dot = name->rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = std::string(name->substr(0, dot));
        extension = std::string(name->substr(dot));
    }

    // The folders created here are kept so that fail can remove them; every failure after this
    // point goes through fail.
    auto made = platform::create_directories(std::string(vault));
    if (!made) return std::unexpected(failure_text(MKDIR_FAILED, made.error()));
    auto fail = [&](std::string text) {
        platform::remove_directories(*made);
        return std::unexpected(std::move(text));
    };

    // The copy is made in the held vault folder, never through a path string that might lead
    // elsewhere by the time it is used.
    auto held = hold_vault(vault);
    if (!held) return fail(std::move(held).error());
    std::string candidate = stem + extension;
    for (int n = 2;; ++n) {
        // Each candidate is checked by path and located beneath the held folder; a location
        // leading outside the vault stops the import, while other location failures fall through
        // to the copy attempt.
        auto target = resolve_vault_relative(vault, candidate);
        if (!target) return fail(std::move(target).error());
        auto entry = platform::locate_beneath(*held, candidate);
        if (!entry && platform::leads_outside(entry.error())) return fail("path escapes vault");
        // When the candidate already is the source, as when importing a file that lies at the
        // vault root, its name is answered and nothing is copied.
        if (entry ? is_same_file(*entry, *target, source) : is_same_file(*target, source)) return candidate;
        // A located entry whose status cannot be read counts as free.
        if (!entry || !platform::entry_status(*entry)) {
            // Exclusive, so a file that appeared since the test above is never overwritten.
            const int folder = entry ? entry->dir() : held->fd();
            if (auto copied = copy_failed(platform::copy_file_exclusive_at(source, folder, candidate)); !copied) {
                return fail(std::move(copied).error());
            }
            return candidate;
        }
        if (n > LAST_COPY_NUMBER) return fail("too many copies of that file");
        candidate = stem + " " + std::to_string(n) + extension;
    }
}

// Reads the "vault" and "src" arguments and answers the name the copy got, or the error text.
host::Answer vault_import_file(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(vault, args.string("vault"));
    NORVEL_ARG(src, args.string("src"));
    return string_answer(import_vault_file(vault, src));
}

}  // namespace norvel::vault
