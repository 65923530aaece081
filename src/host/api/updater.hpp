#pragma once
// The updater: checks one HTTPS manifest for a newer version, downloads its package with
// progress events to the calling window, and installs it only when its minisign signature
// verifies against the application's public key, by one rename of a new file over the installed
// program. The manifest and the package are described in the README ("Updates").
//
// Page operations: "check" (answers {"available", "currentVersion", "version", "date", "body"}),
// "download" (events "updater:progress" {"downloaded", "total"} to the calling window, total null
// when unknown; answers null), "install" (answers null) and "download_and_install". They run on
// the runtime's blocking pool, one at a time; a failure answers its text and leaves the installed
// program as it was. A package is installed only when its signature's trusted comment names the
// manifest's version and file (parse_signed_release). The signature's key and its trusted comment
// are checked before the package is fetched, so a forged or foreign signature fetches nothing.
// Those checks cannot tell the form of the signature (its algorithm id is signed by neither
// signature), so a package larger than its form allows is refused while it arrives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "context/semver.hpp"
#include "host/api/services.hpp"

namespace norvel::host {

constexpr std::size_t MAX_MANIFEST_SIZE = 1 << 20;
// The most a package may be, so that no server fills the disk beside the program: a download
// stops past it, on the announced length before the body and on the bytes as they arrive.
constexpr std::uint64_t MAX_PACKAGE_SIZE = std::uint64_t{512} << 20;
// A package whose signature is in the legacy form is held whole in memory to be checked (that
// form signs the file itself, in one piece), so it may be at most this.
constexpr std::uint64_t MAX_LEGACY_PACKAGE_SIZE = std::uint64_t{256} << 20;

// A transfer that brings fewer than `bytes` in `time` ends with an error, as curl's --speed-limit
// and --speed-time end one: each byte that arrives keeps a read's idle time-out from running
// out, so a server that trickles a few bytes at a time could otherwise hold the updater, and
// grow the staged package, for as long as it likes.
struct SlowTransfer {
    std::uint64_t bytes;
    std::chrono::seconds time;
    // The error of a transfer that brought too little: "the server sent less than 1 KiB in 30 s".
    std::string error() const;
};
constexpr SlowTransfer SLOW_TRANSFER{1024, std::chrono::seconds(30)};

// The HTTPS side: the toolkit backend gives libsoup's (src/gtk/updater.cpp); tests give their own.
class UpdateTransport {
public:
    virtual ~UpdateTransport() = default;
    // The whole body of `url`; an error beyond `limit` bytes.
    virtual std::expected<std::string, std::string> fetch(const std::string& url, std::size_t limit) = 0;
    // Streams the body of `url`: `begin` once with the announced size (when the server gave one),
    // then `sink` with each piece, in order; `begin` or `sink` answering false stops the download
    // (`begin` before any byte of the body is read). An error also when fewer bytes arrived than
    // announced. This and `fetch` end with an error when the server sends too little for too
    // long (SlowTransfer).
    virtual std::expected<void, std::string> download(
        const std::string& url, const std::function<bool(std::optional<std::uint64_t>)>& begin,
        const std::function<bool(std::span<const std::uint8_t>)>& sink) = 0;
    // Makes a request that waits on the network, and every later one, end at once with an error.
    // Any thread may call it.
    virtual void cancel() {}
};

struct UpdaterConfig {
    std::string endpoint;  // the manifest's address
    std::string pubkey;    // Base64 of a minisign public-key file
    context::SemVer current_version;
    std::filesystem::path installed_program;  // the file an install replaces
    // The most a package may be in each signature form; tests make them small.
    std::uint64_t max_package_size = MAX_PACKAGE_SIZE;
    std::uint64_t max_legacy_package_size = MAX_LEGACY_PACKAGE_SIZE;
};

struct UpdateManifest {
    context::SemVer version;
    std::string version_text;
    std::string notes;
    std::string pub_date;
    std::string url;        // of the package, https only
    std::string signature;  // the text of the package's minisign signature file
};

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text);

// The release a signature's trusted comment names (it is signed too, by the global signature):
// tab-separated "key:value" fields, among them "version:{version}" and "file:{file name}", each
// exactly once, the file name not empty. A package is installed only when they name the
// manifest's version and the last name of its address, so that an older signed release cannot be
// served as a newer one.
struct SignedRelease {
    std::string version;
    std::string file;
};
std::expected<SignedRelease, std::string> parse_signed_release(std::string_view trusted_comment);
// The package's file name: the last segment of the address's path, percent-decoded.
std::string package_file_name(std::string_view url);

class Updater final : public ServiceOperations {
public:
    Updater(UpdaterConfig config, std::unique_ptr<UpdateTransport> transport);
    ~Updater() override;

    void handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const> grants) override;

    // The operations themselves, blocking; `progress(downloaded, total)`.
    struct CheckResult {
        bool available = false;
        UpdateManifest manifest;
    };
    std::expected<CheckResult, std::string> check();
    std::expected<void, std::string> download(
        const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress);
    std::expected<void, std::string> install();

    // At quit: stops a running operation (a download removes what it stored) and waits, for a
    // few seconds at most, until it has ended; later operations fail at once.
    void cancel();

    // Where a downloaded package waits for its install: a hidden file beside the installed
    // program, so that one rename puts it in place.
    std::filesystem::path staging_path() const;

private:
    std::expected<void, std::string> verify_staged(const UpdateManifest& manifest);

    UpdaterConfig config_;
    std::unique_ptr<UpdateTransport> transport_;
    std::mutex mutex_;                         // guards the two below
    std::optional<UpdateManifest> available_;  // from the last check that found a newer version
    std::optional<UpdateManifest> staged_;     // downloaded, verified, waiting at staging_path()
    std::timed_mutex running_;                 // one operation at a time
    std::atomic<bool> cancelled_{false};
};

}  // namespace norvel::host
