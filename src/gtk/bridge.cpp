// The bridge between a page and the host: the message channel (calls, subscriptions, page events,
// the event poll), answers, and the application scheme (assets, byte-body calls, raw answers).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "gtk/bridge.hpp"
#include "gtk/host.hpp"
#include "host/bridge_guard.hpp"
#include "platform/failure_log.hpp"
#include "platform/fatal.hpp"
#include "platform/fresh_memory.hpp"

namespace norvel::host::gtk {

namespace {

constexpr const char* DROPPED_CALL = "the call ended without an answer";

// Moves `value` into a GBytes that frees it with the GBytes' last reference.
template <typename Owned>
GBytes* bytes_owning(Owned value) {
    auto* owned = new Owned(std::move(value));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Owned*>(p); }, owned);
}

void reply_string(JSCContext* context, WebKitScriptMessageReply* reply, std::string text) {
    // From bytes: the ASCII check there is one fast pass, where jsc_value_new_string first widens
    // the whole text into a UTF-16 buffer, which for a large answer is most of its cost.
    g_autoptr(JSCValue) value = nullptr;
    {
        g_autoptr(GBytes) bytes = bytes_owning(std::move(text));
        value = jsc_value_new_string_from_bytes(context, bytes);
    }
    // The value has a copy of its own, so the text is gone before WebKit makes its copies for the
    // page (a serialization, the string read back from it and the message).
    webkit_script_message_reply_return_value(reply, value);
}

void reply_number(Host& host, WebKitScriptMessageReply* reply, std::uint64_t number) {
    g_autoptr(JSCValue) value = jsc_value_new_number(host.number_context(), static_cast<double>(number));
    webkit_script_message_reply_return_value(reply, value);
}

// Gives `reply` its answer text: at once while its message is being handled, otherwise as a
// ticket that the page trades for the text in a message of its own.
void answer_message(Host& host, View& view, WebKitScriptMessageReply* reply, std::string text) {
    if (host.handling && host.handling->reply == reply) {
        reply_string(host.handling->context, reply, std::move(text));
        return;
    }
    std::uint64_t ticket = host.next_ticket();
    view.held_answers.emplace(ticket, std::move(text));
    reply_number(host, reply, ticket);
}

// A request counts as coming from the program's own page only with the per-launch key and from
// a view that shows a page of the page origin at the time of the call.
bool from_own_page(const Host& host, const View& view, std::string_view key) {
    const char* uri = webkit_web_view_get_uri(view.web_view);
    return same_key(host.key(), key) && uri && context::is_local_origin(uri);
}

// A one-time id for raw answer bytes, unguessable by other pages.
std::string answer_id() {
    auto id = random_token(16);
    if (!id) platform::fatal(id.error());
    return std::move(*id);
}

// ---- answers to message calls ----

class MessageResponder final : public ResponderImpl {
public:
    MessageResponder(Host& host, const View& view, WebKitScriptMessageReply* reply)
        : host_(host), label_(view.label), page_(view.page), reply_(webkit_script_message_reply_ref(reply)) {}

    ~MessageResponder() override {
        if (reply_) send(Answer::error(DROPPED_CALL));
    }

    void send(Answer answer) override {
        // WebKit objects are touched only on the GUI thread.
        host_.on_gui_async([&host = host_, label = std::move(label_), page = page_,
                            reply = std::exchange(reply_, nullptr), answer = std::move(answer)]() mutable {
            View* view = host.view(label);
            // For a page that is gone the reply is only released: nobody waits for it.
            if (view && view->page == page) {
                std::string text;
                switch (answer.kind) {
                    case Answer::Kind::json: text = std::move(answer.text); break;
                    case Answer::Kind::error: text = error_reply(answer.text); break;
                    case Answer::Kind::bytes:
                    case Answer::Kind::byte_list: {
                        std::string id = answer_id();
                        view->raw_answers.emplace(id, std::move(answer.bytes));
                        text = answer.kind == Answer::Kind::bytes ? bytes_reply(id) : byte_list_reply(id);
                        break;
                    }
                }
                answer_message(host, *view, reply.get(), std::move(text));
            }
        });
    }

private:
    Host& host_;
    std::string label_;
    std::uint64_t page_;
    OwnedReply reply_;
};

// ---- the application scheme ----

template <typename Body>
void finish_request(WebKitURISchemeRequest* request, int status,
                    const std::vector<std::pair<std::string, std::string>>& headers, Body body) {
    g_autoptr(GBytes) bytes = bytes_owning(std::move(body));
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse)
        response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

std::vector<std::pair<std::string, std::string>> bridge_headers(std::string_view kind, std::string_view type) {
    return {{"Access-Control-Allow-Origin", std::string(context::PAGE_ORIGIN)},
            {"Cache-Control", "no-store"},
            {std::string(ANSWER_HEADER), std::string(kind)},
            {"Content-Type", std::string(type)}};
}

void finish_answer(WebKitURISchemeRequest* request, Answer answer) {
    switch (answer.kind) {
        case Answer::Kind::json:
            finish_request(request, 200, bridge_headers("json", "application/json"), std::move(answer.text));
            return;
        case Answer::Kind::error:
            finish_request(request, 200, bridge_headers("error", "application/json"),
                           error_reply(answer.text).substr(1));
            return;
        case Answer::Kind::bytes:
            finish_request(request, 200, bridge_headers("bytes", "application/octet-stream"), std::move(answer.bytes));
            return;
        case Answer::Kind::byte_list:
            finish_request(request, 200, bridge_headers("numbers", "application/octet-stream"),
                           std::move(answer.bytes));
            return;
    }
}

void finish_empty(WebKitURISchemeRequest* request, int status) {
    finish_request(request, status, {{"Access-Control-Allow-Origin", std::string(context::PAGE_ORIGIN)}}, Bytes{});
}

// Answers a byte-body call in the response to its POST.
class RequestResponder final : public ResponderImpl {
public:
    RequestResponder(Host& host, WebKitURISchemeRequest* request)
        : host_(host), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

    ~RequestResponder() override {
        if (request_) send(Answer::error(DROPPED_CALL));
    }

    void send(Answer answer) override {
        host_.on_gui_async([request = std::exchange(request_, nullptr), answer = std::move(answer)]() mutable {
            finish_answer(request.get(), std::move(answer));
        });
    }

private:
    Host& host_;
    Owned<WebKitURISchemeRequest> request_;
};

// A header's text as the request holds it, uncopied: a page may send a header of any length, and
// one that is too long must cost nothing before it is refused.
std::optional<std::string_view> request_header(WebKitURISchemeRequest* request, std::string_view name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    if (!value) return std::nullopt;
    return std::string_view(value);
}

Bytes read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    constexpr std::size_t chunk = 1 << 16;
    for (;;) {
        std::size_t at = body.size();
        body.resize(at + chunk);
        gsize got = 0;
        gboolean ok = g_input_stream_read_all(stream, body.data() + at, chunk, &got, nullptr, nullptr);
        body.resize(at + got);
        if (!ok || got < chunk) break;
    }
    return body;
}

void serve_byte_call(Host& host, View& view, WebKitURISchemeRequest* request) {
    auto encoded = request_header(request, CALL_HEADER);
    g_autofree gchar* name = encoded ? g_uri_unescape_string(encoded->data(), nullptr) : nullptr;
    if (!name) {
        finish_answer(request, Answer::error("the call names no command"));
        return;
    }
    auto key = request_header(request, KEY_HEADER);
    bool local = key && from_own_page(host, view, *key);
    Call call;
    call.name = name;
    // A refused caller's body is not read.
    if (local) call.payload.body = read_body(request);
    call.window_label = view.label;
    call.app = &host;
    call.responder = Responder(std::make_unique<RequestResponder>(host, request));
    host.deliver(std::move(call), local);
}

// One list argument's bytes on their way in. The body's stream would be read on the GUI thread
// by an asynchronous read (it is pollable), so one task reads it whole in a GIO thread instead,
// the buffer's memory made there too: the GUI thread only hands the finished bytes on.
struct Upload {
    Host* host;
    std::string label;
    std::uint64_t page;
    Owned<WebKitURISchemeRequest> request;
    Owned<GInputStream> stream;
    std::string arg;
    std::shared_ptr<UploadBudget> budget;
    Bytes body;            // its capacity: the room the page's size hint asked for
    std::size_t held = 0;  // what it has taken from the budget
    bool too_large = false;
};

// Reads the body into the room the hint reserved, bringing its memory in step by step as the
// bytes arrive, and each step only once the program's budget allows it. Past the room the body
// moves into larger room by bounded steps, never more than the budget has given it.
bool read_body_into(Upload& upload) {
    Bytes& body = upload.body;
    const std::size_t room = body.capacity();
    std::size_t filled = 0;
    bool past_room = room == 0;
    std::optional<std::uint8_t> extra;
    for (;;) {
        if (filled == body.size()) {
            if (filled == room && !past_room) {
                // A true hint ends here: one byte more read aside shows the end without moving
                // the bytes into a larger buffer.
                std::uint8_t byte = 0;
                gssize got = g_input_stream_read(upload.stream.get(), &byte, 1, nullptr, nullptr);
                if (got < 0) return false;
                if (got == 0) break;
                past_room = true;
                extra = byte;
            }
            std::size_t next = upload_step(filled, body.capacity(), room);
            if (!upload.budget->take(next - body.size())) return !(upload.too_large = true);
            upload.held += next - body.size();
            if (next > body.capacity()) platform::move_into_room(body, next);
            platform::prefault(body.data() + filled, next - filled);
            body.resize(next);
            if (extra) body[filled++] = *std::exchange(extra, std::nullopt);
        }
        gssize got = g_input_stream_read(upload.stream.get(), body.data() + filled, body.size() - filled, nullptr,
                                         nullptr);
        if (got < 0) return false;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    body.resize(filled);
    // A body far short of its room (a hint that lied, a small body read without one) keeps only
    // what arrived; the move costs less than the room it frees.
    if (body.capacity() - filled > filled) platform::move_into_room(body, filled);
    upload.budget->give(upload.held - filled);
    upload.held = filled;
    return true;
}

void read_upload_body(GTask* task, gpointer, gpointer data, GCancellable*) {
    g_task_return_boolean(task, read_body_into(*static_cast<Upload*>(data)));
}

gboolean drop_unclaimed_uploads(gpointer p);

// Drops the view's uploads that waited too long for their call, and sets the timer for the next.
void schedule_unclaimed_drop(View& view) {
    if (view.unclaimed_upload_timer) g_source_remove(std::exchange(view.unclaimed_upload_timer, 0));
    auto next = view.uploads.drop_unclaimed(UploadStore::Clock::now());
    if (!next) return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - UploadStore::Clock::now());
    view.unclaimed_upload_timer = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 1)),
                                                drop_unclaimed_uploads, &view);
}

gboolean drop_unclaimed_uploads(gpointer p) {
    auto& view = *static_cast<View*>(p);
    view.unclaimed_upload_timer = 0;  // this source ends with the call
    schedule_unclaimed_drop(view);
    return G_SOURCE_REMOVE;
}

void on_upload_read(GObject*, GAsyncResult* result, gpointer p) {
    std::unique_ptr<Upload> upload(static_cast<Upload*>(p));
    bool read = g_task_propagate_boolean(G_TASK(result), nullptr);
    View* view = upload->host->view(upload->label);
    if (!read || !view || view->page != upload->page) {
        upload->budget->give(upload->held);
        finish_empty(upload->request.get(), upload->too_large ? UPLOAD_TOO_LARGE_STATUS : read ? 404 : 500);
        return;
    }
    std::string id = answer_id();
    view->uploads.keep(id, std::move(upload->arg), std::move(upload->body), UploadStore::Clock::now());
    schedule_unclaimed_drop(*view);
    finish_request(upload->request.get(), 200, bridge_headers("json", "text/plain"), std::move(id));
}

// Keeps the bytes of one list argument for the call message that names the answered id. An
// upload the program cannot hold beside what all windows hold already is refused, and so is one
// whose key is too long, before its body is read.
void serve_upload(Host& host, View& view, WebKitURISchemeRequest* request) {
    auto key = request_header(request, KEY_HEADER);
    if (!key || !from_own_page(host, view, *key)) {
        finish_empty(request, 403);
        return;
    }
    // Percent-encoded, each byte of the key is at most three characters: a longer text is refused
    // before it is decoded.
    auto encoded = request_header(request, ARG_HEADER);
    if (encoded && encoded->size() > 3 * UPLOAD_ARG_MAX) {
        finish_empty(request, UPLOAD_ARG_TOO_LONG_STATUS);
        return;
    }
    g_autofree gchar* arg = encoded ? g_uri_unescape_string(encoded->data(), nullptr) : nullptr;
    if (arg && std::strlen(arg) > UPLOAD_ARG_MAX) {
        finish_empty(request, UPLOAD_ARG_TOO_LONG_STATUS);
        return;
    }
    Owned<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    if (!arg || !stream) {
        finish_empty(request, 403);
        return;
    }
    // The page names the size, so that the bytes are read into place; it is only a hint, and
    // what it reserves is address space: memory comes in as the bytes do.
    auto size = request_header(request, SIZE_HEADER);
    auto room = upload_room(size ? std::optional<std::string_view>(*size) : std::nullopt, host.upload_budget()->left());
    if (!room) {
        finish_empty(request, UPLOAD_TOO_LARGE_STATUS);
        return;
    }
    auto* upload = new Upload{&host,
                              view.label,
                              view.page,
                              Owned<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
                              std::move(stream),
                              arg,
                              host.upload_budget(),
                              {}};
    upload->body.reserve(*room);
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, on_upload_read, upload);
    g_task_set_task_data(task, upload, nullptr);
    g_task_run_in_thread(task, read_upload_body);
}

void serve_raw_answer(Host& host, View& view, WebKitURISchemeRequest* request, std::string_view id) {
    auto key = request_header(request, KEY_HEADER);
    auto it = view.raw_answers.find(id);
    if (!key || !from_own_page(host, view, *key) || it == view.raw_answers.end()) {
        finish_empty(request, 404);
        return;
    }
    Bytes bytes = std::move(it->second);
    view.raw_answers.erase(it);
    auto headers = bridge_headers("bytes", "application/octet-stream");
    headers.emplace_back(SIZE_HEADER, std::to_string(bytes.size()));
    finish_request(request, 200, headers, std::move(bytes));
}

void serve_bridge(Host& host, WebKitURISchemeRequest* request, std::string_view rest) {
    View* view = host.view(webkit_uri_scheme_request_get_web_view(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string_view verb = method ? method : "GET";
    if (!view) {
        finish_empty(request, 403);
    } else if (rest == BRIDGE_CALL && verb == "POST") {
        serve_byte_call(host, *view, request);
    } else if (rest == BRIDGE_UPLOAD && verb == "POST") {
        serve_upload(host, *view, request);
    } else if (rest.starts_with(BRIDGE_ANSWER) && verb == "GET") {
        serve_raw_answer(host, *view, request, rest.substr(BRIDGE_ANSWER.size()));
    } else {
        finish_empty(request, 404);
    }
}

// ---- the message channel ----

void handle_poll(Host& host, View& view, WebKitScriptMessageReply* reply) {
    // A page has one poll at a time; a newer one (a restored page, a stale message) replaces it.
    if (OwnedReply older = std::move(view.parked_poll)) reply_number(host, older.get(), 0);
    if (!view.events.empty()) {
        reply_string(host.handling->context, reply, view.events.take());
        return;
    }
    view.parked_poll.reset(webkit_script_message_reply_ref(reply));
}

void handle_take(Host& host, View& view, std::string_view ticket, WebKitScriptMessageReply* reply) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(ticket.data(), ticket.data() + ticket.size(), number);
    auto it = error == std::errc{} && end == ticket.data() + ticket.size() ? view.held_answers.find(number)
                                                                           : view.held_answers.end();
    if (it == view.held_answers.end()) {
        reply_string(host.handling->context, reply, error_reply("the answer is no longer available"));
        return;
    }
    std::string text = std::move(it->second);
    view.held_answers.erase(it);
    reply_string(host.handling->context, reply, std::move(text));
}

// Puts a command's uploaded byte lists (see bridge_protocol.hpp) into `args`, each taken out of
// the view as a binary value, which the command reads as a list of bytes. The error text when an
// upload is missing; the other uploads the call names are dropped then.
std::optional<std::string> add_uploads(View& view, std::string_view ids, nlohmann::json& args) {
    while (!ids.empty()) {
        std::size_t comma = ids.find(',');
        std::string_view id = ids.substr(0, comma);
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
        auto upload = view.uploads.take(id);
        if (!upload) {
            view.uploads.drop_list(ids);
            return "the bytes of the call are no longer available";
        }
        args[upload->arg] = nlohmann::json::binary(std::move(upload->bytes));
    }
    return std::nullopt;
}

// A call, and the listen, unlisten and emit messages as the event service's operations.
void handle_request(Host& host, View& view, const BridgeMessage& message, bool local, WebKitScriptMessageReply* reply) {
    Call call;
    call.window_label = view.label;
    call.app = &host;
    if (message.kind == MessageKind::invoke || message.kind == MessageKind::invoke_uploaded) {
        call.name = message.name;
        std::string_view ids, text = message.text;
        if (message.kind == MessageKind::invoke_uploaded) {
            std::size_t end = text.find(';');
            ids = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            // A call that goes nowhere is answered before its bytes become arguments, and they go.
            // So is a service operation's: it takes no bytes, and as arrays of numbers they would
            // cost many times their size.
            auto refused = host.refusal(call.name, view.label, local);
            if (!refused && context::split_service_operation(call.name))
                refused = fmt::format(
                    "`{}` takes no uploaded bytes: a host service operation's arguments are JSON text", call.name);
            if (refused) {
                view.uploads.drop_list(ids);
                reply_string(host.handling->context, reply, error_reply(*refused));
                return;
            }
        }
        if (local) {
            try {
                call.payload.body = nlohmann::json::parse(text);
            } catch (const nlohmann::json::exception& e) {
                view.uploads.drop_list(ids);
                reply_string(host.handling->context, reply,
                             error_reply(fmt::format("the arguments of `{}` are not JSON: {}", call.name, e.what())));
                return;
            }
            if (message.kind == MessageKind::invoke_uploaded) {
                auto& args = std::get<nlohmann::json>(call.payload.body);
                auto failed = args.is_object() ? add_uploads(view, ids, args)
                                               : std::optional<std::string>("the bridge message is malformed");
                if (failed) {
                    if (!args.is_object()) view.uploads.drop_list(ids);
                    reply_string(host.handling->context, reply, error_reply(*failed));
                    return;
                }
            }
        }
    } else {
        call.name = message.kind == MessageKind::listen     ? "event.listen"
                    : message.kind == MessageKind::unlisten ? "event.unlisten"
                                                            : "event.emit";
        nlohmann::json args = nlohmann::json::object();
        args["event"] = std::string(message.name);
        if (local && message.kind == MessageKind::emit) {
            // The payload goes into other pages' batches, so it must be one JSON value.
            try {
                args["payload"] = nlohmann::json::parse(message.text);
            } catch (const nlohmann::json::exception&) {
                reply_string(host.handling->context, reply, error_reply("an event payload must be JSON"));
                return;
            }
        }
        call.payload.body = std::move(args);
    }
    call.responder = Responder(std::make_unique<MessageResponder>(host, view, reply));
    host.deliver(std::move(call), local);
}

// Handles one message; `reply` may be answered with a string only from here (see Host::handling).
void handle_message(Host& host, View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = host.handling->context;
    // As bytes, so that a NUL inside a name stays in it.
    g_autoptr(GBytes) bytes = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    auto message = data ? parse_message(std::string_view(data, size), host.key().size()) : std::nullopt;
    if (!message) {
        reply_string(context, reply, error_reply("the bridge message is malformed"));
        return;
    }
    // Checked at the time of the call: the key only the program's pages were given, and the
    // address the view shows now.
    bool local = from_own_page(host, view, message->key);
    switch (message->kind) {
        case MessageKind::take:
        case MessageKind::poll:
        case MessageKind::release:
            // The bridge's own fetches of answers and events are never looked up in the tables,
            // but they are the program's pages' alone.
            if (!local) {
                reply_string(context, reply, error_reply(context::acl_refusal(kind_name(message->kind))));
                return;
            }
            if (message->kind == MessageKind::take) return handle_take(host, view, message->text, reply);
            if (message->kind == MessageKind::release) {
                view.uploads.drop_list(message->text);
                reply_string(context, reply, "null");
                return;
            }
            return handle_poll(host, view, reply);
        default: return handle_request(host, view, *message, local, reply);
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer p) {
    auto* view = static_cast<View*>(p);
    Host& host = *view->host;
    Host::Handling handling{reply, jsc_value_get_context(message)};
    Host::Handling* outer = std::exchange(host.handling, &handling);
    handle_message(host, *view, message, reply);
    host.handling = outer;
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* view = static_cast<View*>(p);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    reset_page(*view);
    view->page = view->host->next_page();
}

}  // namespace

void configure_value_heap() {
    // The UI process's JavaScriptCore heap holds the bridge's values alone: the pages' messages
    // and the replies. A large reply is there twice while it is made (the string made from the
    // answer's text and the one WebKit reads back from its serialization), and their size sets off
    // a collection that finds them still held. A generational heap then counts them as old, which
    // only a full collection frees, and its growth past the size it saw then (fourfold here) put
    // that off for three more listings of a 200,000-note vault: 144 MB of their copies. Without
    // generations every collection is a full one, which costs no more in a heap of a few hundred
    // kilobytes, and an answer's copies go at the next.
    if (!jsc_options_set_boolean("useGenerationalGC", FALSE))
        platform::log_failure("JavaScriptCore refused useGenerationalGC=false: the bridge's values keep generations");
}

void attach_bridge(View& view) {
    std::string signal = fmt::format("script-message-with-reply-received::{}", BRIDGE_CHANNEL);
    g_signal_connect(view.content, signal.c_str(), G_CALLBACK(on_message), &view);
    g_signal_connect(view.web_view, "load-changed", G_CALLBACK(on_load_changed), &view);
}

void reset_page(View& view) {
    // An unanswered poll is released: WebKit answers it with undefined, which ends that loop.
    view.parked_poll.reset();
    view.subscriptions.clear();
    view.events = EventBatch{};
    view.raw_answers.clear();
    view.uploads.clear();
    if (view.unclaimed_upload_timer) g_source_remove(std::exchange(view.unclaimed_upload_timer, 0));
    view.held_answers.clear();
}

void queue_event(View& view, std::string_view event, std::string_view payload) {
    if (!view.subscriptions.contains(event)) return;
    view.events.add(event, payload);
    // The parked poll only wakes the page; its next poll takes the batch.
    if (OwnedReply reply = std::move(view.parked_poll)) reply_number(*view.host, reply.get(), 0);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer p) {
    auto& host = *static_cast<Host*>(p);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string bridge = std::string(context::PAGE_ORIGIN) + std::string(BRIDGE_PATH);
    if (uri.starts_with(bridge)) {
        serve_bridge(host, request, uri.substr(bridge.size()));
        return;
    }
    const context::AssetTable* assets = host.context().assets;
    if (!assets) {
        finish_empty(request, 500);
        return;
    }
    context::AssetResponse response = context::find_page_asset(*assets, uri);
    finish_request(request, response.status, response.headers, std::move(response.body));
}

}  // namespace norvel::host::gtk
