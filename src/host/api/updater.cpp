/*
 * Checks for, downloads and installs updates. check fetches the manifest and keeps a newer one in
 * available_. download checks the signature's key and trusted comment first, then streams the
 * package through PackageCheck into a per-process staging file and records it in staged_. install
 * verifies that file again as it lies on disk, then chmods it and renames it over the program.
 * handle maps page operation names onto these and runs them on the runtime's blocking pool, where
 * running_ admits one at a time and cancelled_ makes later ones fail. mutex_ guards only
 * available_ and staged_, which are copied out under it so the slow work runs unlocked.
 */
#include "host/api/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/url.hpp"
#include "host/api/app.hpp"
#include "platform/minisign.hpp"
#include "platform/system_error.hpp"

namespace norvel::host {

namespace fs = std::filesystem;

namespace {

// A missing or null key gives an empty string; a non-string sets `bad` and also gives an empty
// string, so the caller reads every field and reports one error. `bad` is only ever set, never
// cleared.
std::string optional_string(const nlohmann::json& j, const char* key, bool& bad) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) bad = true;
    return it->is_string() ? it->get<std::string>() : std::string();
}

// The configured key is Base64 of a whole minisign public-key file: decoded first, then parsed,
// and each failure names its step.
std::expected<platform::MinisignPublicKey, std::string> trusted_key(const std::string& pubkey) {
    auto file = platform::base64_decode(pubkey);
    if (!file) return std::unexpected("the updater's public key is not Base64: " + file.error());
    auto key = platform::parse_minisign_public_key(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (!key) return std::unexpected("the updater's public key is unusable: " + key.error());
    return *key;
}

// A descriptor closed when it goes out of scope.
struct File {
    int fd = -1;
    // A failed open leaves -1, which this skips.
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

std::string system_text(std::string_view what, int errnum) {
    return fmt::format("{}: {}", what, platform::system_error_text(errnum));
}

constexpr const char* QUITTING = "the update was cancelled: the program is quitting";

// A leading 'v' is dropped, so "v1.2.3" and "1.2.3" parse alike; an unparsable text gives nullopt,
// which compares unequal to any manifest version.
std::optional<context::SemVer> version_of(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    auto version = context::parse_semver(text);
    return version ? std::optional(*version) : std::nullopt;
}

// Whether the signature was made for the release the manifest announces.
std::expected<void, std::string> signed_for(const platform::MinisignSignature& signature,
                                            const UpdateManifest& manifest) {
    auto release = parse_signed_release(signature.trusted_comment);
    if (!release) return std::unexpected(release.error());
    // An optional compared with a SemVer: nullopt, from an unparsable signed version, is refused
    // here too.
    if (version_of(release->version) != manifest.version)
        return std::unexpected(
            fmt::format("the signature is for version {}, not {}", release->version, manifest.version_text));
    // The manifest address's last segment, percent-decoded, must equal the signed file name
    // exactly.
    if (std::string file = package_file_name(manifest.url); release->file != file)
        return std::unexpected(fmt::format("the signature is for the file {}, not {}", release->file, file));
    return {};
}

// "512 MiB", "1 KiB" or "1000 bytes".
std::string size_text(std::uint64_t bytes) {
    // Only exact multiples get a unit: 3072 gives "3 KiB", but 1536 gives "1536 bytes".
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

// A package's signature check, fed as the package arrives, that refuses a package larger than
// its signature's form allows: the prehashed form keeps only a running hash, the legacy form the
// whole file.
class PackageCheck {
public:
    // legacy_ is declared before limit_, so it is already set when limit_'s initializer reads it.
    PackageCheck(const platform::MinisignPublicKey& key, const platform::MinisignSignature& signature,
                 const UpdaterConfig& config)
        : verifier_(key, signature),
          legacy_(!signature.prehashed),
          limit_(legacy_ ? config.max_legacy_package_size : config.max_package_size) {}

    // The size the package announces, when known; false when it is too large.
    bool expect(std::optional<std::uint64_t> size) {
        if (size && *size > limit_) return false;
        // With no announced size, the limit is what the verifier is given to reserve.
        verifier_.reserve(static_cast<std::size_t>(size.value_or(limit_)));
        return true;
    }
    // False, taking nothing, when the piece would make the package too large.
    bool add(std::span<const std::uint8_t> piece) {
        // Written as a subtraction so it cannot overflow; size_ never passes limit_, so this never
        // wraps. With a limit of 1024, a size of 1000 and a piece of 30, 30 > 24 refuses it and
        // the size stays 1000.
        if (piece.size() > limit_ - size_) return false;
        verifier_.update(piece);
        size_ += piece.size();
        return true;
    }
    std::uint64_t size() const { return size_; }
    std::expected<void, std::string> finish() { return verifier_.finish(); }

    std::string too_large() const {
        return legacy_
                   ? fmt::format("the package is larger than {}, the most a legacy signature allows", size_text(limit_))
                   : fmt::format("the package is larger than {}", size_text(limit_));
    }

private:
    platform::MinisignVerifier verifier_;
    bool legacy_;
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
};

}  // namespace

// With SLOW_TRANSFER: "the server sent less than 1 KiB in 30 s".
std::string SlowTransfer::error() const {
    return fmt::format("the server sent less than {} in {} s", size_text(bytes), time.count());
}

std::expected<SignedRelease, std::string> parse_signed_release(std::string_view trusted_comment) {
    std::optional<std::string> version, file;
    // A field given twice is refused rather than read by one of its values: which one a signer
    // meant is not for the reader to guess.
    const char* repeated = nullptr;
    for (std::string_view rest = trusted_comment; !rest.empty();) {
        // With no tab left, find gives npos and the field is all the rest.
        const std::string_view field = rest.substr(0, rest.find('\t'));
        // The min lets the last field, which has no tab after it, empty `rest`. For example,
        // "version:1.2.0\tfile:app" is cut into "version:1.2.0", then "file:app".
        rest.remove_prefix(std::min(rest.size(), field.size() + 1));
        // The prefixes include the colon, so any other key is skipped.
        std::optional<std::string>* value = field.starts_with("version:") ? &version
                                            : field.starts_with("file:")  ? &file
                                                                          : nullptr;
        if (!value) continue;
        // Only the first repeated key is named in the message; parsing goes on and later values
        // overwrite earlier ones.
        if (*value && !repeated) repeated = value == &version ? "version" : "file";
        *value = std::string(field.substr(field.find(':') + 1));
    }
    if (repeated)
        return std::unexpected(
            fmt::format("the signature's trusted comment names more than one {}: \"{}\"", repeated, trusted_comment));
    if (!version || !file)
        return std::unexpected(
            fmt::format("the signature's trusted comment names no version and file: \"{}\"", trusted_comment));
    // The version must parse, with an optional 'v', but it is kept as text; signed_for compares
    // the parsed forms.
    if (!version_of(*version))
        return std::unexpected(fmt::format("the signature's trusted comment names no version: \"{}\"", *version));
    if (file->empty())
        return std::unexpected(
            fmt::format("the signature's trusted comment names an empty file name: \"{}\"", trusted_comment));
    return SignedRelease{std::move(*version), std::move(*file)};
}

std::string package_file_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return {};
    return context::percent_decode(url.substr(slash + 1));
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
    // Size is checked before parsing, so an oversized body is never parsed.
    if (text.size() > MAX_MANIFEST_SIZE)
        return std::unexpected(std::string("the update manifest is larger than 1 MiB"));
    // Exceptions are off, so bad JSON yields a discarded value instead of throwing.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("the update manifest is not JSON"));
    if (!j.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
    bool bad = false;
    UpdateManifest m;
    m.version_text = optional_string(j, "version", bad);
    m.url = optional_string(j, "url", bad);
    m.signature = optional_string(j, "signature", bad);
    m.notes = optional_string(j, "notes", bad);
    m.pub_date = optional_string(j, "pub_date", bad);
    if (bad) return std::unexpected(std::string("the update manifest has a field that is not a string"));
    // A field present but empty counts as missing.
    if (m.version_text.empty() || m.url.empty() || m.signature.empty())
        return std::unexpected(std::string("the update manifest lacks \"version\", \"url\" or \"signature\""));
    auto version = context::parse_semver(m.version_text.starts_with('v') ? m.version_text.substr(1) : m.version_text);
    if (!version)
        return std::unexpected(
            fmt::format("the update manifest's version \"{}\" is not a version: {}", m.version_text, version.error()));
    m.version = *version;
    if (!m.url.starts_with("https://") || m.url.size() == 8)
        return std::unexpected(fmt::format("the update package address is not an https:// address: {}", m.url));
    return m;
}

Updater::Updater(UpdaterConfig config, std::unique_ptr<UpdateTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

Updater::~Updater() {
    // A package downloaded but never installed is not left lying beside the program.
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (staged_) fs::remove(staging_path(), ignored);
}

fs::path Updater::staging_path() const {
    const fs::path& p = config_.installed_program;
    // Named for this process, so that two running copies of the program never share one.
    return p.parent_path() / fmt::format(".{}.update-{}", p.filename().string(), ::getpid());
}

std::expected<Updater::CheckResult, std::string> Updater::check() {
    // No endpoint gives an error before the transport is used.
    if (config_.endpoint.empty()) return std::unexpected(std::string("no update address is configured"));
    // The fetch is capped at MAX_MANIFEST_SIZE, the same bound the parser enforces.
    auto body = transport_->fetch(config_.endpoint, MAX_MANIFEST_SIZE);
    if (!body) return std::unexpected("update check failed: " + body.error());
    auto manifest = parse_update_manifest(*body);
    if (!manifest) return std::unexpected("update check failed: " + manifest.error());
    // Only a strictly greater version counts; an equal or older one clears available_, so a later
    // download refuses.
    CheckResult result{manifest->version > config_.current_version, std::move(*manifest)};
    std::lock_guard lock(mutex_);
    if (result.available) available_ = result.manifest;
    else available_.reset();
    return result;
}

std::expected<void, std::string> Updater::download(
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
    std::optional<UpdateManifest> manifest;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock so the slow work below runs without it.
        manifest = available_;
    }
    if (!manifest) return std::unexpected(std::string("no newer version to download: check for an update first"));
    // A quit already asked for stops the download before the key or network is touched.
    if (cancelled_) return std::unexpected(std::string(QUITTING));
    if (config_.installed_program.empty()) return std::unexpected(std::string("the installed program cannot be found"));
    auto key = trusted_key(config_.pubkey);
    if (!key) return std::unexpected(key.error());
    auto signature = platform::parse_minisign_signature(manifest->signature);
    if (!signature) return std::unexpected("the update's signature is unusable: " + signature.error());
    // Refused before anything is fetched: a signature by another key, a trusted comment that key
    // did not sign, or one that names another release. Only the file's own signature needs the file.
    if (auto signed_comment = platform::verify_minisign_comment(*key, *signature); !signed_comment)
        return std::unexpected("the update was not installed: " + signed_comment.error());
    if (auto release = signed_for(*signature, *manifest); !release)
        return std::unexpected("the update was not installed: " + release.error());

    // The package goes to a hidden file beside the program; whatever fails, it is removed again,
    // and the program itself is not touched before install.
    fs::path staging = staging_path();
    {
        std::lock_guard lock(mutex_);
        // Cleared before the file is rewritten, so no install can take a partly written package as
        // staged.
        staged_.reset();
    }
    ::unlink(staging.c_str());
    // The unlink before this clears a leftover from this process's own earlier attempt. O_EXCL
    // then refuses any file that appears at the path in between. 0600 keeps the file unreadable to
    // others until install's chmod.
    File out{::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) return std::unexpected(system_text("the update cannot be stored beside the program", errno));
    // Removes the partial file; `out` still closes its descriptor when download returns.
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        ::unlink(staging.c_str());
        return std::unexpected(std::move(text));
    };

    PackageCheck package(*key, *signature, config_);
    std::optional<std::uint64_t> total;
    // The callbacks only record why they stopped; the checks after the transfer turn that into the
    // error.
    bool too_large = false;
    int write_error = 0;
    using clock = std::chrono::steady_clock;
    auto last_report = clock::now();
    auto fetched = transport_->download(
        manifest->url,
        [&](std::optional<std::uint64_t> size) {
            total = size;
            // An announced size over the limit stops the transfer before any body byte is read.
            too_large = !package.expect(size);
            if (!too_large) progress(0, total);
            return !too_large;
        },
        [&](std::span<const std::uint8_t> piece) {
            // Checked on each piece, so cancel() stops the transfer at the next one.
            if (cancelled_) return false;
            too_large = !package.add(piece);
            if (too_large) return false;
            // write may store only part of a piece or be interrupted; the loop goes on until every
            // byte is written.
            for (std::size_t done = 0; done < piece.size();) {
                ssize_t n = ::write(out.fd, piece.data() + done, piece.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    write_error = errno;
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            // A few events a second are plenty for a progress bar.
            if (clock::now() - last_report >= std::chrono::milliseconds(100)) {
                last_report = clock::now();
                progress(package.size(), total);
            }
            return true;
        });
    // Checked in this order because a callback that answered false makes the transport fail too.
    // The recorded reason is reported in place of the transport's error.
    if (cancelled_) return fail(QUITTING);
    if (too_large) return fail("the update was not installed: " + package.too_large());
    if (write_error) return fail(system_text("the update cannot be stored beside the program", write_error));
    if (!fetched) return fail("update download failed: " + fetched.error());
    // One last report, whatever the 100 ms throttle allowed, so the page sees the final count.
    progress(package.size(), total);
    // The signature over the whole package is checked only now, after every byte has passed
    // through the verifier.
    if (auto ok = package.finish(); !ok) return fail("the update was not installed: " + ok.error());
    // The data reaches the disk before the package is recorded as staged.
    if (::fsync(out.fd) != 0) return fail(system_text("the update cannot be stored beside the program", errno));
    std::lock_guard lock(mutex_);
    // Set only after every check has passed.
    staged_ = std::move(manifest);
    return {};
}

std::expected<void, std::string> Updater::verify_staged(const UpdateManifest& manifest) {
    auto key = trusted_key(config_.pubkey);
    if (!key) return std::unexpected(key.error());
    auto signature = platform::parse_minisign_signature(manifest.signature);
    if (!signature) return std::unexpected("the update's signature is unusable: " + signature.error());
    if (auto release = signed_for(*signature, manifest); !release) return release;
    // Reads the file by its path again, not through download's descriptor, so what install will
    // rename is what gets checked.
    File in{::open(staging_path().c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0)
        return std::unexpected(system_text("the downloaded update cannot be read", errno));
    // The file was bounded as it arrived; what it has become since is bounded the same way.
    PackageCheck package(*key, *signature, config_);
    // The on-disk size goes through the same limit as the announced size did.
    if (!package.expect(static_cast<std::uint64_t>(st.st_size))) return std::unexpected(package.too_large());
    std::uint8_t buf[65536];
    while (true) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_text("the downloaded update cannot be read", errno));
        if (n == 0) break;
        // A file that grows while being read is still stopped at the limit.
        if (!package.add({buf, static_cast<std::size_t>(n)})) return std::unexpected(package.too_large());
    }
    // The result is passed up to install, which adds the "not installed" prefix.
    return package.finish();
}

std::expected<void, std::string> Updater::install() {
    std::optional<UpdateManifest> manifest;
    {
        std::lock_guard lock(mutex_);
        manifest = staged_;
    }
    if (!manifest) return std::unexpected(std::string("no update has been downloaded"));
    fs::path staging = staging_path();
    // Checked again as it lies on disk now: what gets installed is exactly what was signed.
    if (auto ok = verify_staged(*manifest); !ok) {
        ::unlink(staging.c_str());
        // A staged file that fails verification is removed and forgotten, so a later install asks
        // for a new download.
        std::lock_guard lock(mutex_);
        staged_.reset();
        return std::unexpected("the update was not installed: " + ok.error());
    }
    // The file was created 0600; it must be executable before it replaces the program.
    if (::chmod(staging.c_str(), 0755) != 0) return std::unexpected(system_text("the update was not installed", errno));
    // One rename: the old program or the new one is in place, never a part of either. The
    // running program keeps its own copy open until it restarts.
    if (::rename(staging.c_str(), config_.installed_program.c_str()) != 0)
        return std::unexpected(system_text("the update was not installed", errno));
    // Syncing the folder writes the rename's entry to disk. If the folder cannot be opened, the
    // update is still reported as done, because the rename already happened.
    File dir{::open(config_.installed_program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
    std::lock_guard lock(mutex_);
    // After an install, both are cleared, so another install or download first needs a new check.
    staged_.reset();
    available_.reset();
    return {};
}

void Updater::cancel() {
    // Set before the transport is cancelled, so a sink that is woken sees it and returns false.
    cancelled_ = true;
    transport_->cancel();
    // The operation ends soon with its request cancelled; a transport that does not notice is
    // not waited for long.
    if (running_.try_lock_for(std::chrono::seconds(5))) running_.unlock();
}

void Updater::handle(std::string_view operation, Call& call, std::span<const context::GrantEntry* const>) {
    enum class Op { check, download, install, both };
    Op op;
    if (operation == "check") op = Op::check;
    else if (operation == "download") op = Op::download;
    else if (operation == "install") op = Op::install;
    else if (operation == "download_and_install") op = Op::both;
    else {
        // An unknown operation is answered at once, without touching the runtime.
        call.responder.answer(Answer::error(fmt::format("updater.{} is not supported", operation)));
        return;
    }
    App* app = call.app;
    std::string label = call.window_label;
    // The task holds its own copies of the app pointer, the label and the responder, not the Call.
    auto task = [this, op, app, label, responder = std::move(call.responder)]() mutable {
        auto done = app->runtime().blocking([&]() -> Answer {
            // try_to_lock: a second operation is refused with an error rather than queued behind
            // the first.
            std::unique_lock lock(running_, std::try_to_lock);
            if (!lock) return Answer::error("another update operation is still running");
            if (cancelled_) return Answer::error(QUITTING);
            auto progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                nlohmann::json p{{"downloaded", downloaded}, {"total", nullptr}};
                if (total) p["total"] = *total;
                // Progress goes only to the window that made the call.
                app->emit_to(label, "updater:progress", p.dump());
            };
            if (op == Op::check) {
                auto r = check();
                if (!r) return Answer::error(r.error());
                nlohmann::json j{
                    {"available", r->available},
                    {"currentVersion", fmt::format("{}.{}.{}", config_.current_version.major,
                                                   config_.current_version.minor, config_.current_version.patch)},
                    {"version", r->manifest.version_text},
                    {"date", r->manifest.pub_date},
                    {"body", r->manifest.notes}};
                // A pre-release is added after a hyphen, as in "1.2.3-beta.1".
                if (!config_.current_version.pre_release.empty())
                    j["currentVersion"] = j["currentVersion"].get<std::string>() + "-" +
                                          config_.current_version.pre_release;
                return Answer::json(j.dump());
            }
            // For download_and_install, the download runs first; a failed download returns before
            // install is tried.
            if (op == Op::download || op == Op::both) {
                if (auto r = download(progress); !r) return Answer::error(r.error());
            }
            if (op == Op::install || op == Op::both) {
                if (auto r = install(); !r) return Answer::error(r.error());
            }
            return Answer::null();
        });
        // If the blocking pool could not run the work, its error text is the answer.
        responder.answer(done ? std::move(*done) : Answer::error(done.error()));
    };
    // A runtime that is shutting down drops the task; the host then answers the call.
    (void)app->runtime().spawn(std::move(task));
}

}  // namespace norvel::host
