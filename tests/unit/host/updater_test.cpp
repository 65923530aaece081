// The updater's check, download and install over a scripted transport, with packages signed by
// the minisign program; the installed program is a file in a temporary folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "host/api/updater.hpp"
#include "platform/minisign.hpp"
#include "platform/process.hpp"
#include "tests/support/base64_text.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
namespace fs = std::filesystem;

namespace {

// Serves fixed bodies by address, and bodies of zeros of a given size made as they are sent; a
// download may be cut short after some bytes.
class ScriptedTransport final : public host::UpdateTransport {
public:
    // Every requested address is recorded. An unknown one answers "HTTP 404 Not Found", a body
    // longer than `limit` is refused, and otherwise the whole body is returned.
    std::expected<std::string, std::string> fetch(const std::string& url, std::size_t limit) override {
        fetched.push_back(url);
        auto it = bodies.find(url);
        if (it == bodies.end()) return std::unexpected(std::string("HTTP 404 Not Found"));
        if (it->second.size() > limit) return std::unexpected(std::string("the answer is too large"));
        return it->second;
    }
    // Generated sizes are checked before fixed bodies. When begin or sink returns false, the
    // download returns success quietly, so any error text must come from the updater's own
    // refusal.
    std::expected<void, std::string> download(const std::string& url,
                                              const std::function<bool(std::optional<std::uint64_t>)>& begin,
                                              const std::function<bool(std::span<const std::uint8_t>)>& sink) override {
        downloaded.push_back(url);
        if (auto zeros = generated.find(url); zeros != generated.end()) {
            // Announcing the size lets the updater refuse in begin before a single byte, which is
            // why `taken` stays 0 in the announced cases.
            if (!begin(announce_size ? std::optional(zeros->second) : std::nullopt)) return {};
            // One zeroed 1 MiB buffer (1 << 20 bytes) is sent again and again, so a 1 GiB body
            // needs no 1 GiB of memory. The last piece is shortened by the min below.
            const std::vector<std::uint8_t> piece(1 << 20);
            for (std::uint64_t at = 0; at < zeros->second; at += piece.size()) {
                std::size_t n = std::min<std::uint64_t>(piece.size(), zeros->second - at);
                if (!sink({piece.data(), n})) return {};
                // `taken` counts only the pieces the sink accepted, so it measures how far the
                // updater let the body in.
                taken += n;
            }
            return {};
        }
        auto it = bodies.find(url);
        if (it == bodies.end()) return std::unexpected(std::string("HTTP 404 Not Found"));
        const std::string& body = it->second;
        if (!begin(announce_size ? std::optional<std::uint64_t>(body.size()) : std::nullopt)) return {};
        // cut_after makes the body end early. With 100000 and a longer body, the loop stops at
        // 100000 and the check after it reports "ended after 100000 of" the full size.
        std::size_t end = cut_after ? std::min(*cut_after, body.size()) : body.size();
        for (std::size_t at = 0; at < end; at += 16384) {
            std::size_t n = std::min<std::size_t>(16384, end - at);
            if (!sink({reinterpret_cast<const std::uint8_t*>(body.data() + at), n})) return {};
            taken += n;
            // The stall starts at the first piece that reaches stall_after. With 50000 and
            // 16384-byte pieces, the third piece ends at 49152 and the fourth at 65536, so the
            // transport stalls after sending 65536 bytes.
            if (stall_after && at + n >= *stall_after) {
                // A server that stops sending: the request waits until it is cancelled.
                std::unique_lock lock(mutex);
                stalled = true;
                changed.notify_all();
                // stalled is set and announced under the mutex, letting the test thread see that
                // the request is in progress. The thread then sleeps until cancel() sets
                // cancelled.
                changed.wait(lock, [&] { return cancelled; });
                return std::unexpected(std::string("Operation was cancelled"));
            }
        }
        if (end < body.size())
            return std::unexpected(fmt::format("the download ended after {} of {} bytes", end, body.size()));
        return {};
    }

    // Setting the flag under the same mutex and notifying wakes a download stalled above. Without
    // this, joining the download thread would never return.
    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }

    // Address-to-body map served by both fetch and download.
    std::map<std::string, std::string> bodies;
    // Address-to-size map of zero-filled bodies. For download it takes precedence over bodies at
    // the same address.
    std::map<std::string, std::uint64_t> generated;
    std::uint64_t taken = 0;  // bytes of the package that the sink took
    std::vector<std::string> fetched, downloaded;
    // When unset, a body is sent whole and without pause.
    std::optional<std::size_t> cut_after, stall_after;
    bool announce_size = true;
    // Guards stalled and cancelled, which the download thread and the test thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false, cancelled = false;
};

// The process's resident memory and its peak, in bytes; `reset` first sets the peak back to what
// is resident now, so that a peak read after an operation is that operation's own.
struct Memory {
    std::uint64_t resident = 0, peak = 0;
};
// The VmRSS and VmHWM lines of /proc/self/status are given in kB and are shifted left by 10 to get
// bytes. "VmRSS:   1234 kB" parses to 1234, because stoull skips the spaces and stops at " kB",
// and gives 1263616 bytes.
Memory memory(bool reset = false) {
    // The reset must come before an operation, so that a later peak covers only that operation.
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    Memory m;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) m.resident = std::stoull(line.substr(6)) << 10;
        if (line.starts_with("VmHWM:")) m.peak = std::stoull(line.substr(6)) << 10;
    }
    return m;
}

constexpr const char* endpoint = "https://updates.test/latest.json";
// The last component of this address, norvel-0.8.0, is the file name that the default trusted
// comment names.
constexpr const char* package_url = "https://updates.test/norvel-0.8.0";

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two password-less key pairs (-W) are created in keys_, so a signature by the other key
        // can be tested against the trusted one.
        for (const char* name : {"trusted", "other"})
            test::run_program("minisign", {"-G", "-W", "-p", (keys_ / (std::string(name) + ".pub")).string(), "-s",
                                           (keys_ / (std::string(name) + ".key")).string()});
        installed_ = bin_.write("norvel", "old program");
        ::chmod(installed_.c_str(), 0755);
        // The script is padded with 200000 '#' characters to 200027 bytes in total. That spans
        // thirteen 16384-byte pieces and lies beyond the cut at 100000, the stall at 50000 and the
        // flipped byte at offset 1000.
        package_ = "#!/bin/sh\necho new program\n" + std::string(200000, '#');
    }

    // The text of the package's signature file by `key`, in the prehashed form or the legacy one,
    // with the trusted comment a release of 0.8.0 carries.
    std::string sign(const std::string& content, const char* key = "trusted", bool legacy = false,
                     const std::string& comment = "version:0.8.0\tfile:norvel-0.8.0") {
        // The content is written to keys_/package and signed. minisign writes package.minisig next
        // to it, which is read back as the signature text.
        auto file = keys_.write("package", content);
        std::vector<std::string> args{"-S", "-s",   (keys_ / (std::string(key) + ".key")).string(), "-m", file.string(),
                                      "-t", comment};
        // -l asks minisign for the legacy signature form instead of the prehashed one.
        if (legacy) args.push_back("-l");
        test::run_program("minisign", args);
        return test::read_text(keys_ / "package.minisig");
    }

    // What anyone who has the trusted public key can write: its key id, random signature bytes
    // and a trusted comment naming the announced release.
    std::string forged_signature(bool legacy = false, const std::string& comment = "version:0.8.0\tfile:norvel-0.8.0") {
        // The trusted public key is parsed only for its key id, which the forged signature copies
        // so that the key-id check passes.
        auto key = platform::parse_minisign_public_key(test::read_text(keys_ / "trusted.pub"));
        EXPECT_TRUE(key) << key.error();
        // The fixed seed makes the forged bytes identical on every run.
        std::mt19937 random(23);
        auto random_bytes = [&](std::size_t n) {
            std::string bytes;
            for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(random() & 0xff);
            return bytes;
        };
        // Two algorithm letters ("ED" prehashed, "Ed" legacy), the key id and 64 random bytes. The
        // second random block stands for the trusted comment's signature, so checking that comment
        // is what must fail.
        const std::string signature = (legacy ? "Ed" : "ED") + std::string(key->key_id.begin(), key->key_id.end()) +
                                      random_bytes(64);
        return "untrusted comment: signature from minisign secret key\n" + test::base64(signature) +
               "\ntrusted comment: " + comment + "\n" + test::base64(random_bytes(64)) + "\n";
    }

    std::string manifest(const std::string& version, const std::string& signature,
                         const std::string& url = package_url) {
        return nlohmann::json{{"version", version},
                              {"notes", "Faster search"},
                              {"pub_date", "2026-12-01T00:00:00Z"},
                              {"url", url},
                              {"signature", signature}}
            .dump();
    }

    // An updater of version 0.7.0 serving `manifest_text` and the package; `adjust` may change
    // its settings.
    std::unique_ptr<host::Updater> updater(std::string manifest_text, const char* key = "trusted",
                                           const std::function<void(host::UpdaterConfig&)>& adjust = {}) {
        // Ownership of the transport moves into the Updater, and transport_ keeps a plain pointer
        // to it. Each call replaces transport_, so the tests always steer the transport of the
        // latest updater.
        auto t = std::make_unique<ScriptedTransport>();
        transport_ = t.get();
        t->bodies[endpoint] = std::move(manifest_text);
        t->bodies[package_url] = package_;
        // The config holds the endpoint, the base64 of the whole public key file's text, the
        // current version 0.7.0 and the installed program's path.
        host::UpdaterConfig config{endpoint, test::base64(test::read_text(keys_ / (std::string(key) + ".pub"))),
                                   context::parse_semver("0.7.0").value(), installed_};
        // adjust runs after the defaults are set, so it can override any of them, such as the size
        // bounds.
        if (adjust) adjust(config);
        return std::make_unique<host::Updater>(std::move(config), std::move(t));
    }

    // The folder holds the old program alone, unchanged.
    void expect_untouched() {
        // Both the content and the folder listing are checked, so a staged or leftover file beside
        // the program also fails.
        EXPECT_EQ(test::read_text(installed_), "old program");
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(bin_.path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"norvel"});
    }

    test::ScratchFolder keys_, bin_;
    fs::path installed_;
    std::string package_;
    ScriptedTransport* transport_ = nullptr;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress_;
    // Each progress report of (downloaded, total) is appended to progress_.
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)> record_ =
        [this](std::uint64_t d, std::optional<std::uint64_t> t) { progress_.emplace_back(d, t); };
};

}  // namespace

TEST(UpdateManifest, BadManifestsAreRefusedWithAClearText) {
    // A good manifest of `size` bytes.
    auto padded = [](std::size_t size) {
        const std::string start = R"({"version": "0.8.0", "url": "https://x/p", "signature": "s", "pad": ")";
        return start + std::string(size - start.size() - 2, ' ') + "\"}";
    };
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"<html>not found</html>", "the update manifest is not JSON"},
        {"[1, 2]", "the update manifest is not a JSON object"},
        {"{\"version\": \"0.8.0\", \"url\": \"https://x/p\"}",
         "the update manifest lacks \"version\", \"url\" or \"signature\""},
        {"{\"version\": 8, \"url\": \"https://x/p\", \"signature\": \"s\"}",
         "the update manifest has a field that is not a string"},
        {"{\"version\": \"eight\", \"url\": \"https://x/p\", \"signature\": \"s\"}",
         "the update manifest's version \"eight\" is not a version"},
        {"{\"version\": \"0.8.0\", \"url\": \"http://x/p\", \"signature\": \"s\"}",
         "the update package address is not an https:// address: http://x/p"},
        {"{\"version\": \"0.8.0\", \"url\": \"file:///etc/passwd\", \"signature\": \"s\"}",
         "the update package address is not an https:// address: file:///etc/passwd"},
        {padded(host::MAX_MANIFEST_SIZE + 1), "the update manifest is larger than 1 MiB"},
    };
    // Only the start of each error is compared, so detail appended after it does not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto m = host::parse_update_manifest(c.text);
        ASSERT_FALSE(m);
        EXPECT_TRUE(m.error().starts_with(c.error)) << m.error();
    }
    // A leading "v" is accepted: "v1.2.3-beta.1" compares equal to 1.2.3-beta.1 parsed without it.
    auto ok = host::parse_update_manifest(
        "{\"version\": \"v1.2.3-beta.1\", \"url\": \"https://x/p\", \"signature\": \"s\"}");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->version, context::parse_semver("1.2.3-beta.1").value());
    // A manifest of exactly MAX_MANIFEST_SIZE bytes passes, so the bound is inclusive.
    auto at_bound = host::parse_update_manifest(padded(host::MAX_MANIFEST_SIZE));
    EXPECT_TRUE(at_bound) << at_bound.error();
}

TEST_F(UpdaterTest, CheckComparesTheManifestsVersionWithThisOne) {
    // Only a strictly greater version is available. 0.7.0-rc.1 is a prerelease of 0.7.0 and ranks
    // below it, while 1.0.0-alpha still ranks above 0.7.0.
    for (auto [version, available] : {std::pair{"0.8.0", true},
                                      {"0.7.1", true},
                                      {"0.7.0", false},
                                      {"0.6.9", false},
                                      {"0.7.0-rc.1", false},
                                      {"1.0.0-alpha", true}}) {
        SCOPED_TRACE(version);
        auto u = updater(manifest(version, "sig"));
        auto r = u->check();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->available, available);
        // A check fetches only the manifest and never the package.
        EXPECT_EQ(transport_->fetched, std::vector<std::string>{endpoint});
        if (!available) {
            // When nothing newer was found, download refuses before touching the transport.
            EXPECT_EQ(u->download(record_).error(), "no newer version to download: check for an update first");
        }
    }
    // "{" fails JSON parsing. check wraps the parser's text after "update check failed: ".
    auto broken = updater("{");
    EXPECT_EQ(broken->check().error(), "update check failed: the update manifest is not JSON");
    // With no bodies left, the endpoint answers 404, and that text is passed through the same
    // prefix.
    transport_->bodies.clear();
    EXPECT_EQ(broken->check().error(), "update check failed: HTTP 404 Not Found");
}

TEST_F(UpdaterTest, AGoodPackageReplacesTheProgramInOneStep) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The previous iteration installed the package, so the old program is put back first.
        std::ofstream(installed_, std::ios::binary) << "old program";
        auto u = updater(manifest("0.8.0", sign(package_, "trusted", legacy)));
        ASSERT_TRUE(u->check());
        progress_.clear();
        ASSERT_TRUE(u->download(record_)) << "download";
        EXPECT_EQ(test::read_text(installed_), "old program");  // nothing installed before install
        ASSERT_FALSE(progress_.empty());
        // The first report comes before any byte, as (0, total). The last one has downloaded equal
        // to total, which here is 200027.
        EXPECT_EQ(progress_.front(), std::pair(std::uint64_t{0}, std::optional<std::uint64_t>(package_.size())));
        EXPECT_EQ(progress_.back(),
                  std::pair(std::uint64_t{package_.size()}, std::optional<std::uint64_t>(package_.size())));
        auto installed = u->install();
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(test::read_text(installed_), package_);
        // The installed file keeps mode 0755, so the replaced program stays executable.
        EXPECT_EQ(fs::status(installed_).permissions() & fs::perms::all, fs::perms(0755));
        // The staging file is consumed by install.
        EXPECT_FALSE(fs::exists(u->staging_path()));
        // A second install finds no download, which shows that install clears the downloaded
        // state.
        EXPECT_EQ(u->install().error(), "no update has been downloaded");
    }
}

TEST_F(UpdaterTest, NothingIsInstalledUnlessTheTrustedKeySignedExactlyThisPackage) {
    std::string flipped = package_;
    // Flipping the lowest bit of a byte inside the '#' padding keeps the size the same but changes
    // the content, so a signature of flipped cannot match package_.
    flipped[1000] ^= 1;
    // Only the file's own signature needs the package; every other refusal comes before it is
    // fetched, so a forged or foreign signature costs no download.
    struct Case {
        const char* what;
        std::string signature;
        const char* trusted;
        std::optional<std::size_t> cut_after;
        bool fetched;
        std::string error;
    } cases[] = {
        {"other key",
         sign(package_, "other"),
         "trusted",
         {},
         false,
         "the update was not installed: the signature was made with another key than the trusted one"},
        {"forged with the trusted key's id",
         forged_signature(),
         "trusted",
         {},
         false,
         "the update was not installed: the trusted comment's signature does not match"},
        {"forged in the legacy form",
         forged_signature(true),
         "trusted",
         {},
         false,
         "the update was not installed: the trusted comment's signature does not match"},
        {"other file",
         sign(flipped),
         "trusted",
         {},
         true,
         "the update was not installed: the signature does not match the file"},
        {"wrong trusted key",
         sign(package_),
         "other",
         {},
         false,
         "the update was not installed: the signature was made with another key than the trusted one"},
        {"truncated download", sign(package_), "trusted", 100000, true,
         "update download failed: the download ended after 100000 of"},
        {"not a signature",
         "untrusted comment: x\n",
         "trusted",
         {},
         false,
         "the update's signature is unusable: not a minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In "wrong trusted key", the package is signed by the trusted key, but the updater is
        // given the other public key. It is refused with the same text as a signature by the other
        // key.
        auto u = updater(manifest("0.8.0", c.signature), c.trusted);
        // Only the truncated case cuts the body, at 100000 of its 200027 bytes.
        transport_->cut_after = c.cut_after;
        ASSERT_TRUE(u->check());
        auto r = u->download(record_);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        // The downloaded list shows whether the package was requested, which should happen only
        // for the signature-of-the-file and truncation cases.
        EXPECT_EQ(transport_->downloaded,
                  c.fetched ? std::vector<std::string>{package_url} : std::vector<std::string>{});
        EXPECT_EQ(u->install().error(), "no update has been downloaded");
        expect_untouched();
    }
}

// Whoever controls the manifest could otherwise serve any older release the key once signed.
TEST_F(UpdaterTest, ASignedReleaseServedAsAnotherInstallsNothing) {
    const std::string old_release = "#!/bin/sh\necho old release with known faults\n";
    // The comment is signed as naming 0.6.0, then rewritten to 9.9.9 (both 13 characters long).
    // Only the comment text changes, so its signature no longer matches it.
    std::string forged = sign(package_, "trusted", false, "version:0.6.0\tfile:norvel-0.8.0");
    forged.replace(forged.find("version:0.6.0"), 13, "version:9.9.9");
    struct Case {
        const char* what;
        std::string version;
        std::string package;
        std::string signature;
        std::string error;
        std::string url = package_url;
    } cases[] = {
        {"an old release under a newer version", "9.9.9", old_release,
         sign(old_release, "trusted", false, "timestamp:1700000000\tversion:0.6.0\tfile:norvel-0.8.0"),
         "the update was not installed: the signature is for version 0.6.0, not 9.9.9"},
        {"another file of the same version", "0.8.0", package_,
         sign(package_, "trusted", false, "version:0.8.0\tfile:norvel-0.8.0-arm64"),
         "the update was not installed: the signature is for the file norvel-0.8.0-arm64, not norvel-0.8.0"},
        {"minisign's own comment", "0.8.0", package_,
         sign(package_, "trusted", false, "timestamp:1700000000\tfile:norvel-0.8.0"),
         "the update was not installed: the signature's trusted comment names no version and file"},
        // The comment is signed too: one changed to name the served version fails the check.
        {"a comment changed to the served version", "9.9.9", package_, forged,
         "the update was not installed: the trusted comment's signature does not match"},
        // A field named twice would otherwise count by one of its values, here the one that
        // matches the manifest.
        {"an old release that names the served version too", "0.8.0", old_release,
         sign(old_release, "trusted", false, "version:0.6.0\tfile:norvel-0.8.0\tversion:0.8.0"),
         "the update was not installed: the signature's trusted comment names more than one version: "
         "\"version:0.6.0\tfile:norvel-0.8.0\tversion:0.8.0\""},
        {"a release for two files", "0.8.0", package_,
         sign(package_, "trusted", false, "version:0.8.0\tfile:norvel-0.8.0-arm64\tfile:norvel-0.8.0"),
         "the update was not installed: the signature's trusted comment names more than one file: "
         "\"version:0.8.0\tfile:norvel-0.8.0-arm64\tfile:norvel-0.8.0\""},
        // An empty file name would match any address that ends in "/".
        {"an empty file name", "0.8.0", package_, sign(package_, "trusted", false, "version:0.8.0\tfile:"),
         "the update was not installed: the signature's trusted comment names an empty file name: "
         "\"version:0.8.0\tfile:\"",
         "https://updates.test/releases/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = updater(manifest(c.version, c.signature, c.url));
        // Each case serves its own package at its own address, replacing the default body.
        transport_->bodies[c.url] = c.package;
        // Every served version is above 0.7.0, so each case reaches download.
        ASSERT_TRUE(u->check()->available);
        auto r = u->download(record_);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        // The trusted comment is checked, its signature included, before the package is fetched.
        EXPECT_EQ(transport_->downloaded, std::vector<std::string>{});
        EXPECT_EQ(u->install().error(), "no update has been downloaded");
        expect_untouched();
    }
}

TEST(SignedRelease, TheTrustedCommentsFieldsAndThePackagesFileName) {
    // Fields are split on tabs as name:value. Unknown ones, such as timestamp and a bare "hashed",
    // are ignored, and the version is kept as written, "v" included.
    auto release = host::parse_signed_release("timestamp:1\tversion:v1.2.3-rc.1\tfile:norvel 1.2.3\thashed");
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "v1.2.3-rc.1");
    EXPECT_EQ(release->file, "norvel 1.2.3");
    // All of these are refused: an empty comment, text with no fields, a missing file or version,
    // a version that does not parse, and fields separated by a space instead of a tab.
    for (const char* comment : {"", "norvel 0.8.0", "version:0.8.0", "file:norvel", "version:eight\tfile:norvel",
                                "version:0.8.0 file:norvel"})
        EXPECT_FALSE(host::parse_signed_release(comment)) << comment;
    // Each field exactly once, whatever the values, and a file name that is not empty.
    for (auto [comment, error] : {
             // A repeated field is refused even when both values are equal, and an empty file name
             // is refused wherever it stands. The error quotes the whole comment.
             std::pair{"version:0.8.0\tfile:norvel\tversion:0.8.0", "more than one version"},
             {"version:0.6.0\tversion:0.8.0\tfile:norvel", "more than one version"},
             {"file:norvel\tversion:0.8.0\tfile:norvel", "more than one file"},
             {"version:0.8.0\tfile:\tfile:norvel", "more than one file"},
             {"version:0.8.0\tfile:", "an empty file name"},
             {"file:\ttimestamp:1\tversion:0.8.0", "an empty file name"},
         }) {
        auto refused = host::parse_signed_release(comment);
        ASSERT_FALSE(refused) << comment;
        EXPECT_EQ(refused.error(), fmt::format("the signature's trusted comment names {}: \"{}\"", error, comment));
    }

    // package_file_name takes the last path component, drops the query and fragment, and
    // percent-decodes it. A trailing "/" or no path gives "". Escapes that are not valid are kept
    // as written.
    for (auto [url, name] : {std::pair{"https://h/a/norvel-0.8.0", "norvel-0.8.0"},
                             {"https://h/norvel%201.0?token=x#top", "norvel 1.0"},
                             {"https://h/dir/", ""},
                             {"https://h", ""},
                             {"https://h/bad%zz%4", "bad%zz%4"}})
        EXPECT_EQ(host::package_file_name(url), name) << url;
}

// A legacy signature is the form that holds the file whole; a prehashed one relabelled as legacy
// passes the checks made before the download, so the bound is what keeps it small.
TEST_F(UpdaterTest, APackageLargerThanItsSignatureFormAllowsIsRefusedAndLeavesNothing) {
    // 1 << 30 bytes, above both bounds named in the expected errors.
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    const std::string prehashed = sign(package_);
    std::string relabelled = prehashed;
    {
        // lines is the start of the second line, which holds the base64 signature, and end is that
        // line's newline.
        auto lines = relabelled.find('\n') + 1;
        auto end = relabelled.find('\n', lines);
        auto bytes = platform::base64_decode(relabelled.substr(lines, end - lines)).value();
        // Index 1 is the second algorithm letter. Turning it into 'd' changes "ED" into "Ed", the
        // legacy label, and leaves the key id and signature bytes as they were.
        bytes[1] = 'd';
        relabelled.replace(lines, end - lines, test::base64(std::string(bytes.begin(), bytes.end())));
    }
    struct Case {
        const char* what;
        std::string signature;
        bool announced;
        std::uint64_t taken;  // bytes the updater takes before it stops
        std::string error;
    } cases[] = {
        {"prehashed, announced", prehashed, true, 0,
         "the update was not installed: the package is larger than 512 MiB"},
        {"prehashed, unannounced", prehashed, false, host::MAX_PACKAGE_SIZE,
         "the update was not installed: the package is larger than 512 MiB"},
        {"legacy, announced", sign(package_, "trusted", true), true, 0,
         "the update was not installed: the package is larger than 256 MiB, the most a legacy signature allows"},
        {"relabelled as legacy, unannounced", relabelled, false, host::MAX_LEGACY_PACKAGE_SIZE,
         "the update was not installed: the package is larger than 256 MiB, the most a legacy signature allows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = updater(manifest("0.8.0", c.signature));
        // download looks in generated first, so this 1 GiB zero body replaces the real package at
        // the same address.
        transport_->generated[package_url] = GiB;
        transport_->announce_size = c.announced;
        ASSERT_TRUE(u->check());
        auto r = u->download(record_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(transport_->taken, c.taken);
        EXPECT_EQ(u->install().error(), "no update has been downloaded");
        expect_untouched();
    }
}

// The bounds are exact, here made the package's own size: a package of that size installs (it
// passes the announced length, the bytes as they arrive and the staged file), one byte more is
// refused whether the server announced the length or not.
TEST_F(UpdaterTest, APackageAtItsBoundInstallsAndOneBytePastIsRefused) {
    // Both signatures are made once, before the loops, and indexed by `legacy`.
    const std::string signatures[] = {sign(package_), sign(package_, "trusted", true)};
    for (bool legacy : {false, true})
        for (bool announced : {true, false})
            for (std::uint64_t past : {0, 1}) {
                SCOPED_TRACE(fmt::format("{}, {}announced, {} byte past the bound", legacy ? "legacy" : "prehashed",
                                         announced ? "" : "un", past));
                // With past 0 the bound equals the package's 200027 bytes and install must
                // succeed. With past 1 the bound is 200026, one byte short.
                const std::uint64_t bound = package_.size() - past;
                std::ofstream(installed_, std::ios::binary) << "old program";
                // Only the bound for the signature form in use is changed, so the refusal must
                // come from that form's own check.
                auto u = updater(manifest("0.8.0", signatures[legacy]), "trusted", [&](host::UpdaterConfig& c) {
                    (legacy ? c.max_legacy_package_size : c.max_package_size) = bound;
                });
                transport_->announce_size = announced;
                ASSERT_TRUE(u->check());
                auto downloaded = u->download(record_);
                if (!past) {
                    ASSERT_TRUE(downloaded) << downloaded.error();
                    auto installed = u->install();
                    ASSERT_TRUE(installed) << installed.error();
                    EXPECT_EQ(test::read_text(installed_), package_);
                    continue;
                }
                ASSERT_FALSE(downloaded);
                EXPECT_EQ(downloaded.error(),
                          fmt::format("the update was not installed: the package is larger than {} bytes{}", bound,
                                      legacy ? ", the most a legacy signature allows" : ""));
                // An announced length is refused before any byte of the body, bytes as they come
                // before the first one past the bound.
                if (announced) EXPECT_EQ(transport_->taken, 0u);
                else EXPECT_LE(transport_->taken, bound);
                EXPECT_EQ(u->install().error(), "no update has been downloaded");
                expect_untouched();
            }
}

TEST_F(UpdaterTest, CancelStopsARunningDownloadAndRemovesWhatItStored) {
    auto u = updater(manifest("0.8.0", sign(package_)));
    // The transport stalls once 65536 bytes are sent, leaving the download blocked in
    // mid-transfer.
    transport_->stall_after = 50000;
    ASSERT_TRUE(u->check());
    std::expected<void, std::string> result;
    // The download runs on its own thread, because it blocks inside the stalled transport until
    // the cancel.
    std::thread downloading([&] { result = u->download(record_); });
    {
        std::unique_lock lock(transport_->mutex);
        // The transport mutex is held while waiting, up to 30 seconds, for stalled. The staging
        // check below then runs while the download is known to be in progress.
        ASSERT_TRUE(transport_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return transport_->stalled; }));
    }
    // Bytes are written to the staging file while they arrive, so it exists before the download
    // ends.
    EXPECT_TRUE(fs::exists(u->staging_path()));
    u->cancel();
    // join returns only because the updater's cancel reached the transport and released the stall.
    downloading.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the update was cancelled: the program is quitting");
    expect_untouched();
    // Nothing starts after the cancel.
    EXPECT_EQ(u->download(record_).error(), "the update was cancelled: the program is quitting");
    expect_untouched();
}

TEST_F(UpdaterTest, APackageChangedAfterItsDownloadIsNotInstalled) {
    struct Case {
        const char* what;
        bool legacy;
        std::function<void(const fs::path&)> change;
        std::string error;
    } cases[] = {
        {"bytes added", false, [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
         "the update was not installed: the signature does not match the file"},
        // One byte past the bound (a sparse file): refused on its size, before it is read.
        {"grown past the bound", true, [](const fs::path& p) { fs::resize_file(p, host::MAX_LEGACY_PACKAGE_SIZE + 1); },
         "the update was not installed: the package is larger than 256 MiB, the most a legacy signature allows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = updater(manifest("0.8.0", sign(package_, "trusted", c.legacy)));
        ASSERT_TRUE(u->check());
        ASSERT_TRUE(u->download(record_));
        // The staged file is changed between download and install, so install must check again
        // what it installs.
        c.change(u->staging_path());
        // The peak is reset before install, so the peak read after it is install's own.
        const Memory before = memory(true);
        auto r = u->install();
        // A legacy check holds what it reads: one that read the file before its size would hold
        // 256 MiB here.
        const std::uint64_t held = memory().peak - before.resident;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // 64 << 20 is 64 MiB, far below the 256 MiB that reading the grown file would hold.
        EXPECT_LT(held, std::uint64_t{64} << 20);
        expect_untouched();
    }
}

TEST_F(UpdaterTest, PageOperationsAnswerAndReportProgressToTheCallingWindow) {
    test::FakeApp app;
    auto u = updater(manifest("0.8.0", sign(package_)));
    // Each operation is sent as "updater.<op>" from the window "main-2". The test waits up to 30
    // seconds for its answer.
    auto call = [&](std::string op) {
        std::future<host::Answer> answer;
        host::Call c = test::make_call(app, "updater." + op, host::Payload{nlohmann::json::object()}, "main-2", answer);
        u->handle(op, c, {});
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answer.get();
    };
    auto checked = call("check");
    ASSERT_EQ(checked.kind, host::Answer::Kind::json) << checked.text;
    // The page's field names differ from the manifest's: notes becomes body, pub_date becomes
    // date, and the running version is added as currentVersion.
    EXPECT_EQ(nlohmann::json::parse(checked.text), (nlohmann::json{{"available", true},
                                                                   {"currentVersion", "0.7.0"},
                                                                   {"version", "0.8.0"},
                                                                   {"date", "2026-12-01T00:00:00Z"},
                                                                   {"body", "Faster search"}}));

    // download_and_install downloads and installs in one call and answers JSON null.
    auto installed = call("download_and_install");
    ASSERT_EQ(installed.kind, host::Answer::Kind::json) << installed.text;
    EXPECT_EQ(installed.text, "null");
    EXPECT_EQ(test::read_text(installed_), package_);
    ASSERT_FALSE(app.events.empty());
    // Every progress event is sent only to the calling window, under "updater:progress".
    for (const auto& e : app.events) {
        EXPECT_EQ(e.target, "main-2");
        EXPECT_EQ(e.event, "updater:progress");
    }
    EXPECT_EQ(nlohmann::json::parse(app.events.back().payload),
              (nlohmann::json{{"downloaded", package_.size()}, {"total", package_.size()}}));

    // The earlier install consumed the download, so a plain install is answered with an error.
    auto refused = call("install");
    EXPECT_EQ(refused.kind, host::Answer::Kind::error);
    EXPECT_EQ(refused.text, "no update has been downloaded");
    auto unknown = call("relaunch");
    // An unknown operation is answered with its full "updater." name.
    EXPECT_EQ(unknown.text, "updater.relaunch is not supported");
}

TEST(UpdaterSettings, TheBuildsPublicKeyIsAMinisignKey) {
    // The build's key is stored as base64 of a minisign public key file, the same form the tests
    // pass to UpdaterConfig.
    auto file = platform::base64_decode(context::updater_settings().pubkey);
    ASSERT_TRUE(file) << file.error();
    auto key = platform::parse_minisign_public_key(std::string(file->begin(), file->end()));
    EXPECT_TRUE(key) << key.error();
}
