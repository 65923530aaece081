// The updater's HTTPS transport, and a whole update, against a local HTTPS server with a test
// certificate made for the test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "gtk/https_transport.hpp"
#include "host/api/updater.hpp"
#include "platform/process.hpp"
#include "tests/support/base64_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/scratch_folder.hpp"

using namespace norvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One server for the whole suite: a certificate for 127.0.0.1, a served folder.
class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::ScratchFolder;
        fs::create_directories(dir_->path() / "www");
        test::run_program(
            "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                        "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                        (dir_->path() / "key.pem").string(), "-out", (dir_->path() / "cert.pem").string()});
        // The receiver is kept in a static pointer so the child's event channel lives until
        // TearDownTestSuite, alongside the child that sends into it.
        auto [tx, rx] = platform::make_channel<platform::ProcessEvent>();
        events_ = new platform::Receiver<platform::ProcessEvent>(std::move(rx));
        platform::ProcessSpec spec;
        spec.program = "python3";
        spec.args = {HTTPS_SERVER_SCRIPT, (dir_->path() / "www").string(), (dir_->path() / "cert.pem").string(),
                     (dir_->path() / "key.pem").string()};
        auto child = platform::spawn(spec, tx);
        ASSERT_TRUE(child) << child.error().text;
        // release() hands the child over as a raw pointer; server_ owns it from here until
        // TearDownTestSuite deletes it.
        server_ = child->release();
        // Waits up to 30 s for the server's first output, which must be a stdout chunk holding the
        // port.
        auto first = events_->receive_for(30s);
        ASSERT_EQ(first.status, platform::ReceiveStatus::item);
        ASSERT_EQ(first.item->kind, platform::ProcessEvent::Kind::stdout_chunk) << first.item->data;
        base_ = "https://127.0.0.1:" + first.item->data.substr(0, first.item->data.size() - 1);
    }
    // Frees in reverse order of creation: the server first, then the receiver of its events, then
    // the folder it served from.
    static void TearDownTestSuite() {
        delete server_;  // killed and reaped
        delete events_;
        delete dir_;
    }

    // Files land under www, so "name" is reached at base_ + "/" + name. Writing the same name
    // again replaces the file, which the tests rely on when they reuse latest.json and package.
    static fs::path serve(const std::string& name, const std::string& content) {
        return dir_->write("www/" + name, content);
    }
    // Gives a transport that trusts the suite's cert.pem, with slow as its minimum-progress rule;
    // it defaults to host::SLOW_TRANSFER.
    static std::unique_ptr<host::UpdateTransport> trusting(host::SlowTransfer slow = host::SLOW_TRANSFER) {
        return host::make_https_transport((dir_->path() / "cert.pem").string(), slow);
    }

    // Static raw pointers, because these are made once in SetUpTestSuite and shared by every test
    // of the suite.
    inline static test::ScratchFolder* dir_ = nullptr;
    inline static platform::ChildProcess* server_ = nullptr;
    inline static platform::Receiver<platform::ProcessEvent>* events_ = nullptr;
    inline static std::string base_;
};

}  // namespace

// First of the suite: once a connection to the server was trusted, GLib's TLS may resume its
// session without checking the certificate again.
TEST_F(HttpsTest, TheSystemStoreDoesNotTrustTheTestCertificate) {
    ASSERT_FALSE(base_.empty());
    serve("latest.json", "{}");
    // An empty certificate path makes the transport use only the system trust store.
    auto refused = host::make_https_transport("")->fetch(base_ + "/latest.json", 100000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unacceptable TLS certificate");
}

TEST_F(HttpsTest, FetchesAndStreamsWhatTheServerSends) {
    ASSERT_FALSE(base_.empty());
    std::string big(3'000'000, '\0');
    // Fills 3,000,000 bytes with a repeating pattern of varied byte values, so a dropped, repeated
    // or reordered piece breaks the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    serve("latest.json", "{\"version\": \"0.8.0\"}");
    serve("package", big);
    auto t = trusting();
    EXPECT_EQ(t->fetch(base_ + "/latest.json", 1000), "{\"version\": \"0.8.0\"}");

    // Both paths serve the same file. On the chunked path the size callback must receive nullopt,
    // while /package announces the full 3,000,000 bytes.
    for (std::string path : {"/package", "/chunked/package"}) {
        SCOPED_TRACE(path);
        // The outer optional records whether the size callback ran at all; the inner one holds the
        // size it was given.
        std::optional<std::optional<std::uint64_t>> announced;
        std::string got;
        auto r = t->download(
            base_ + path,
            [&](std::optional<std::uint64_t> total) {
                announced = total;
                return true;
            },
            [&](std::span<const std::uint8_t> piece) {
                got.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
            });
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(got == big);
        ASSERT_TRUE(announced);
        EXPECT_EQ(*announced, path == "/package" ? std::optional<std::uint64_t>(big.size()) : std::nullopt);
    }
    // Stopped on the announced size: no byte of the body is handed on.
    std::size_t pieces = 0;
    // The size callback returns false, so the download stops before the body. The body callback
    // counts every call it gets, and ++pieces > 0 is true for any call, so only the count shows
    // whether it ran.
    auto stopped = t->download(
        base_ + "/package", [](std::optional<std::uint64_t>) { return false; },
        [&](std::span<const std::uint8_t>) { return ++pieces > 0; });
    // Declining on the announced size is not a failure: the result holds a value.
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(pieces, 0u);
}

TEST_F(HttpsTest, FailuresAreClearTexts) {
    ASSERT_FALSE(base_.empty());
    serve("package", std::string(200'000, 'p'));
    // 5000 spaces plus "{}" make a 5002-byte answer. That is the size the limit checks below are
    // measured against.
    serve("latest.json", std::string(5000, ' ') + "{}");
    auto t = trusting();
    auto ignore = [](std::optional<std::uint64_t>) { return true; };
    auto keep = [](std::span<const std::uint8_t>) { return true; };

    EXPECT_EQ(t->fetch(base_ + "/missing.json", 1000).error(), "HTTP 404 Not Found");
    // The 5002-byte answer is over the 1000-byte limit, and the error text names the limit.
    EXPECT_EQ(t->fetch(base_ + "/latest.json", 1000).error(), "the answer is larger than 1000 bytes");
    // The limit is exact: an answer of its size arrives whole, one byte more does not.
    auto at_limit = t->fetch(base_ + "/latest.json", 5002);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->size(), 5002u);
    // Against a limit of 5001, the same answer fails by a single byte.
    EXPECT_EQ(t->fetch(base_ + "/latest.json", 5001).error(), "the answer is larger than 5001 bytes");
    // The truncated path sends the file cut short. Only the presence of some error text is
    // checked, not its wording.
    auto cut = t->download(base_ + "/truncated/package", ignore, keep);
    ASSERT_FALSE(cut);
    EXPECT_FALSE(cut.error().empty());
    // A plain http address is refused, with the whole address given in the error.
    EXPECT_EQ(t->fetch("http://127.0.0.1:1/latest.json", 1000).error(),
              "not an https:// address: http://127.0.0.1:1/latest.json");
    // The server answers with a redirect to a plain http address, and the transport reports that
    // instead of following it.
    EXPECT_EQ(t->fetch(base_ + "/redirect-http", 1000).error(),
              "the server redirected to an address that is not https://");
}

// Every piece that arrives keeps a read waiting, so what ends a server that trickles is the amount
// each window brings: here windows of 1 s, against 16 bytes every 0.1 s, or a first 16 bytes and
// then ten minutes of nothing (libsoup would wait a minute for a read).
TEST_F(HttpsTest, ATransferThatBringsTooLittleForTooLongEnds) {
    ASSERT_FALSE(base_.empty());
    const std::string content(320, 't');  // two seconds of trickling
    serve("trickled", content);
    // slow holds a minimum byte count per time window. At 16 bytes every 0.1 s, a 1 s window
    // brings 160 bytes. That is at least 32, so the first case receives the whole file. It is
    // below 1024, so the second case ends after its first window. In the third case, 16 bytes and
    // then 600 s of silence is below 1024, so it ends after 1 s instead of waiting.
    struct Case {
        const char* path;
        host::SlowTransfer slow;
        const char* error;  // none: the whole file arrives
    } cases[] = {
        {"/trickle/0.1/trickled", {32, 1s}, nullptr},
        {"/trickle/0.1/trickled", {1024, 1s}, "the server sent less than 1 KiB in 1 s"},
        {"/trickle/600/trickled", {1024, 1s}, "the server sent less than 1 KiB in 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << ", at least " << c.slow.bytes << " bytes");
        std::string got;
        // Each case builds a fresh transport with its own slow rule.
        auto r = trusting(c.slow)->download(
            base_ + c.path, [](std::optional<std::uint64_t>) { return true; },
            [&](std::span<const std::uint8_t> piece) {
                got.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
            });
        if (!c.error) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(got, content);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // A failing case must end before the whole file has arrived.
        EXPECT_LT(got.size(), content.size());
    }
    // The manifest's fetch is bounded the same way.
    auto fetched = trusting({1024, 1s})->fetch(base_ + "/trickle/0.1/trickled", 100000);
    // The 320-byte answer is far under the 100000-byte limit, so the failure can only come from
    // the slow rule.
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "the server sent less than 1 KiB in 1 s");
}

TEST_F(HttpsTest, AWholeUpdateOverHttps) {
    ASSERT_FALSE(base_.empty());
    auto keys = dir_->path() / "keys";
    fs::create_directories(keys);
    // Makes a minisign key pair without a password (-W), so signing needs no prompt.
    test::run_program("minisign", {"-G", "-W", "-p", (keys / "k.pub").string(), "-s", (keys / "k.key").string()});
    // Long enough that trickled, it takes far longer than the window below.
    std::string package = "#!/bin/sh\necho 0.8.0\n" + std::string(4000, '#') + "\n";
    auto file = serve("norvel-0.8.0", package);
    // Signs the served package with a trusted comment naming the version and the file. The same
    // signature goes into all three manifests, which differ only in where the package is fetched:
    // directly, truncated or trickled.
    test::run_program("minisign", {"-S", "-s", (keys / "k.key").string(), "-m", file.string(), "-x",
                                   (keys / "p.minisig").string(), "-t", "version:0.8.0\tfile:norvel-0.8.0"});
    serve("update.json", nlohmann::json{{"version", "0.8.0"},
                                        {"url", base_ + "/norvel-0.8.0"},
                                        {"signature", test::read_text(keys / "p.minisig")}}
                             .dump());
    serve("bad.json", nlohmann::json{{"version", "0.8.0"},
                                     {"url", base_ + "/truncated/norvel-0.8.0"},
                                     {"signature", test::read_text(keys / "p.minisig")}}
                          .dump());
    serve("trickled.json", nlohmann::json{{"version", "0.8.0"},
                                          {"url", base_ + "/trickle/0.1/norvel-0.8.0"},
                                          {"signature", test::read_text(keys / "p.minisig")}}
                               .dump());

    // The installed program starts as "old", so any partial or failed install would show in its
    // content.
    test::ScratchFolder bin;
    auto installed = bin.write("norvel", "old");
    // The public key file is passed base64-encoded, and the running version is 0.7.0. Since that
    // is below the manifest's 0.8.0, check reports an update as available.
    auto updater_for = [&](std::string manifest, host::SlowTransfer slow = host::SLOW_TRANSFER) {
        host::UpdaterConfig config{base_ + "/" + manifest, test::base64(test::read_text(keys / "k.pub")),
                                   context::parse_semver("0.7.0").value(), installed};
        return std::make_unique<host::Updater>(std::move(config), trusting(slow));
    };
    // Ignores the progress callback, which receives bytes received and an optional total.
    auto ignore = [](std::uint64_t, std::optional<std::uint64_t>) {};

    // A package cut short fails to download, and the installed file stays unchanged with no
    // staging file left behind.
    auto truncated = updater_for("bad.json");
    ASSERT_TRUE(truncated->check());
    EXPECT_FALSE(truncated->download(ignore));
    EXPECT_EQ(test::read_text(installed), "old");
    EXPECT_FALSE(fs::exists(truncated->staging_path()));

    // A trickle ends with its reason, leaves nothing beside the program, and the updater goes on.
    auto trickled = updater_for("trickled.json", {1024, 1s});
    ASSERT_TRUE(trickled->check());
    EXPECT_EQ(trickled->download(ignore).error(), "update download failed: the server sent less than 1 KiB in 1 s");
    EXPECT_EQ(test::read_text(installed), "old");
    EXPECT_FALSE(fs::exists(trickled->staging_path()));
    // A failed download leaves the updater usable: another check still finds the update.
    auto again = trickled->check();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->available);

    // On the full path, check, download and install run in that order, and the installed file then
    // holds exactly the package bytes.
    auto good = updater_for("update.json");
    auto checked = good->check();
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked->available);
    auto downloaded = good->download(ignore);
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_TRUE(good->install());
    EXPECT_EQ(test::read_text(installed), package);
}
