// The updater in the toolkit backend: libsoup for HTTPS, the application's settings for the rest.

#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gtk/host.hpp"
#include "gtk/https_transport.hpp"
#include "gtk/owned.hpp"
#include "gtk/services.hpp"
#include "platform/executable.hpp"

#ifndef NORVEL_UPDATER_CA_FILE
#define NORVEL_UPDATER_CA_FILE ""
#endif

namespace norvel::host {

namespace {

using gtk::Owned;
using gtk::OwnedMainContext;

const char* env_value(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (const char* v = std::getenv(n); v && *v) return v;
    return nullptr;
}

// The synchronous calls of one request run on the calling thread with a main context of its own,
// so that nothing waits for the GUI thread's loop.
class Request {
public:
    Request(const std::string& ca_file, GCancellable* cancellable, std::string& error) : cancellable_(cancellable) {
        context_.reset(g_main_context_new());
        g_main_context_push_thread_default(context_.get());
        session_.reset(
            soup_session_new_with_options("timeout", 60, "idle-timeout", 60, "user-agent", "Norvel", nullptr));
        soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
        if (!ca_file.empty()) {
            g_autoptr(GError) err = nullptr;
            g_autoptr(GTlsDatabase) db = g_tls_file_database_new(ca_file.c_str(), &err);
            if (!db) {
                error = fmt::format("the certificate file {} cannot be used: {}", ca_file, err->message);
                return;
            }
            soup_session_set_tls_database(session_.get(), db);
        }
        if (const char* proxy = env_value({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})) {
            std::vector<std::string> ignored;
            if (const char* no = env_value({"no_proxy", "NO_PROXY"})) {
                std::string_view rest = no;
                while (!rest.empty()) {
                    auto comma = rest.find(',');
                    std::string_view host = rest.substr(0, comma);
                    while (host.starts_with(' ')) host.remove_prefix(1);
                    while (host.ends_with(' ')) host.remove_suffix(1);
                    if (!host.empty()) ignored.emplace_back(host);
                    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                }
            }
            std::vector<char*> list;
            for (auto& h : ignored) list.push_back(h.data());
            list.push_back(nullptr);
            g_autoptr(GProxyResolver) resolver = g_simple_proxy_resolver_new(proxy, list.data());
            soup_session_set_proxy_resolver(session_.get(), resolver);
        }
    }
    // The session goes while its context is still the thread's default, as it came.
    ~Request() {
        stream_.reset();
        message_.reset();
        session_.reset();
        g_main_context_pop_thread_default(context_.get());
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Sends the GET; the answer must be 200 from an https:// address. Redirects are followed here
    // rather than by libsoup, so that none leads to a plain http:// address.
    std::expected<void, std::string> send(std::string url) {
        for (int hops = 0;; ++hops) {
            if (!url.starts_with("https://")) {
                if (hops > 0)
                    return std::unexpected(std::string("the server redirected to an address that is not https://"));
                return std::unexpected(fmt::format("not an https:// address: {}", url));
            }
            stream_.reset();
            message_.reset(soup_message_new("GET", url.c_str()));
            if (!message_) return std::unexpected(fmt::format("not a valid address: {}", url));
            soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
            g_autoptr(GError) err = nullptr;
            stream_.reset(soup_session_send(session_.get(), message_.get(), cancellable_, &err));
            if (!stream_) return std::unexpected(std::string(err ? err->message : "the request failed"));
            guint status = soup_message_get_status(message_.get());
            if (SOUP_STATUS_IS_REDIRECTION(status)) {
                const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message_.get()),
                                                                    "Location");
                if (!location || hops >= 5)
                    return std::unexpected(fmt::format("HTTP {}: too many or broken redirects", status));
                g_autoptr(GUri) next = g_uri_parse_relative(soup_message_get_uri(message_.get()), location,
                                                            static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
                if (!next) return std::unexpected(fmt::format("HTTP {}: a redirect to an invalid address", status));
                g_autofree char* text = g_uri_to_string(next);
                url = text;
                continue;
            }
            if (status != SOUP_STATUS_OK) {
                const char* reason = soup_message_get_reason_phrase(message_.get());
                return std::unexpected(fmt::format("HTTP {} {}", status, reason ? reason : ""));
            }
            return {};
        }
    }

    std::optional<std::uint64_t> announced_size() {
        SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
        if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
        return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }

    // Reads the next piece; an empty one at the end.
    std::expected<std::size_t, std::string> read(std::uint8_t* buf, std::size_t size) {
        g_autoptr(GError) err = nullptr;
        gssize n = g_input_stream_read(stream_.get(), buf, size, cancellable_, &err);
        if (n < 0) return std::unexpected(std::string(err ? err->message : "the connection failed"));
        return static_cast<std::size_t>(n);
    }

private:
    GCancellable* cancellable_;
    OwnedMainContext context_;
    Owned<SoupSession> session_;
    Owned<SoupMessage> message_;
    Owned<GInputStream> stream_;
};

// One request's own cancellable: cancelled with the transport's (at quit, also when that came
// first) or alone, by the request's SpeedWatch.
class RequestCancellable {
public:
    explicit RequestCancellable(GCancellable* transport) : transport_(transport), own_(g_cancellable_new()) {
        handler_ = g_cancellable_connect(
            transport, G_CALLBACK(+[](GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }),
            own_.get(), nullptr);
    }
    ~RequestCancellable() { g_cancellable_disconnect(transport_, handler_); }
    RequestCancellable(const RequestCancellable&) = delete;
    RequestCancellable& operator=(const RequestCancellable&) = delete;

    GCancellable* get() const { return own_.get(); }

private:
    GCancellable* transport_;
    Owned<GCancellable> own_;
    gulong handler_ = 0;
};

// Cancels a request once a window of `slow.time` has brought fewer than `slow.bytes`. It watches
// from a thread of its own: a read returns with each byte that arrives, at whatever pace the
// server likes, or not at all while the server sends nothing.
class SpeedWatch {
public:
    SpeedWatch(SlowTransfer slow, GCancellable* request)
        : slow_(slow), request_(request), thread_([this] { watch(); }) {}
    ~SpeedWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SpeedWatch(const SpeedWatch&) = delete;
    SpeedWatch& operator=(const SpeedWatch&) = delete;

    void arrived(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        window_bytes_ += bytes;
    }
    // Whether it cancelled the request.
    bool tripped() {
        std::lock_guard lock(mutex_);
        return tripped_;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        for (auto end = std::chrono::steady_clock::now() + slow_.time;; end += slow_.time) {
            if (changed_.wait_until(lock, end, [&] { return done_; })) return;
            if (window_bytes_ < slow_.bytes) break;
            window_bytes_ = 0;
        }
        tripped_ = true;
        lock.unlock();
        g_cancellable_cancel(request_);
    }

    const SlowTransfer slow_;
    GCancellable* request_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t window_bytes_ = 0;
    bool done_ = false, tripped_ = false;
    std::thread thread_;  // last, so that it starts with the rest in place
};

class SoupTransport final : public UpdateTransport {
public:
    SoupTransport(std::string ca_file, SlowTransfer slow)
        : ca_file_(std::move(ca_file)), slow_(slow), cancellable_(g_cancellable_new()) {}
    SoupTransport(const SoupTransport&) = delete;
    SoupTransport& operator=(const SoupTransport&) = delete;

    void cancel() override { g_cancellable_cancel(cancellable_.get()); }

    std::expected<std::string, std::string> fetch(const std::string& url, std::size_t limit) override {
        std::string body;
        bool too_large = false;
        auto r = download(
            url, [](std::optional<std::uint64_t>) { return true; },
            [&](std::span<const std::uint8_t> piece) {
                too_large = body.size() + piece.size() > limit;
                if (too_large) return false;
                body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
            });
        if (!r) return std::unexpected(r.error());
        if (too_large) return std::unexpected(fmt::format("the answer is larger than {} bytes", limit));
        return body;
    }

    std::expected<void, std::string> download(const std::string& url,
                                              const std::function<bool(std::optional<std::uint64_t>)>& begin,
                                              const std::function<bool(std::span<const std::uint8_t>)>& sink) override {
        RequestCancellable cancellable(cancellable_.get());
        std::string setup_error;
        Request request(ca_file_, cancellable.get(), setup_error);
        if (!setup_error.empty()) return std::unexpected(setup_error);
        // Watched from the request on: a server slow to answer at all brings too little too.
        SpeedWatch watch(slow_, cancellable.get());
        // A request the watch cancelled failed for bringing too little; any other keeps its reason.
        auto failed = [&](std::string error) {
            return std::unexpected(g_cancellable_is_cancelled(cancellable.get()) && watch.tripped() ? slow_.error()
                                                                                                    : error);
        };
        if (auto sent = request.send(url); !sent) return failed(sent.error());
        auto total = request.announced_size();
        if (!begin(total)) return {};  // the caller's own reason, before any byte of the body
        std::vector<std::uint8_t> buf(65536);
        std::uint64_t received = 0;
        while (true) {
            auto n = request.read(buf.data(), buf.size());
            if (!n) return failed(n.error());
            if (*n == 0) break;
            watch.arrived(*n);
            received += *n;
            if (!sink({buf.data(), *n})) return {};  // the caller's own reason
        }
        if (total && received != *total)
            return std::unexpected(fmt::format("the download ended after {} of {} bytes", received, *total));
        return {};
    }

private:
    std::string ca_file_;
    SlowTransfer slow_;
    Owned<GCancellable> cancellable_;  // cancelled once, at quit: every request after it fails at once
};

}  // namespace

std::unique_ptr<UpdateTransport> make_https_transport(std::string ca_file, SlowTransfer slow) {
    return std::make_unique<SoupTransport>(std::move(ca_file), slow);
}

namespace gtk {

std::unique_ptr<Updater> make_updater(Host& host) {
    const auto& ctx = host.context();
    UpdaterConfig config;
    if (auto it = ctx.config.plugins.find("updater"); it != ctx.config.plugins.end()) {
        const auto& settings = it->second;
        if (settings.contains("endpoints") && settings["endpoints"].is_array() && !settings["endpoints"].empty() &&
            settings["endpoints"][0].is_string())
            config.endpoint = settings["endpoints"][0].get<std::string>();
        if (settings.contains("pubkey") && settings["pubkey"].is_string())
            config.pubkey = settings["pubkey"].get<std::string>();
    }
    config.current_version = ctx.package.version;
    config.installed_program = platform::executable_path().value_or(std::filesystem::path());
    return std::make_unique<Updater>(std::move(config), make_https_transport(NORVEL_UPDATER_CA_FILE));
}

}  // namespace gtk

}  // namespace norvel::host
