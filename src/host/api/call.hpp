#pragma once
// What a page call is, as the host hands it to the dispatcher, and how it is answered.
// Nothing here includes GTK or WebKit: commands and tests see only these types.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvel::host {

class App;

using Bytes = std::vector<std::uint8_t>;

// The body of a call: one JSON value (parsed once by the host) or a raw byte body. In the JSON
// value a large list of bytes may be a binary value instead of an array of numbers: the page
// sends such lists apart from the text, and Args reads both alike.
struct Payload {
    std::variant<nlohmann::json, Bytes> body;

    bool is_bytes() const { return std::holds_alternative<Bytes>(body); }
    const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&body); }
};

// One answer in one of the three forms the page can receive.
struct Answer {
    // byte_list: the page receives the bytes as a JSON array of their numbers, but they travel
    // raw, since the array's text is up to four times their size and slow to make and parse.
    enum class Kind { json, bytes, byte_list, error };
    Kind kind = Kind::json;
    std::string text;  // compact JSON for Kind::json, the plain error text for Kind::error
    Bytes bytes;       // Kind::bytes and Kind::byte_list

    static Answer json(std::string compact) { return {Kind::json, std::move(compact), {}}; }
    static Answer null() { return json("null"); }
    static Answer error(std::string message) { return {Kind::error, std::move(message), {}}; }
    static Answer raw(Bytes data) { return {Kind::bytes, {}, std::move(data)}; }
    static Answer byte_list(Bytes data) { return {Kind::byte_list, {}, std::move(data)}; }
};

// The host's side of one pending page call. Implementations may be called from any thread.
class ResponderImpl {
public:
    virtual ~ResponderImpl() = default;
    virtual void send(Answer answer) = 0;
};

// Answers a pending call at most once; dropping it unanswered leaves the answer to the host.
class Responder {
public:
    Responder() = default;
    explicit Responder(std::unique_ptr<ResponderImpl> impl) : impl_(std::move(impl)) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;

    void answer(Answer a) {
        if (auto impl = std::move(impl_)) impl->send(std::move(a));
    }
    bool answered() const { return impl_ == nullptr; }

private:
    std::unique_ptr<ResponderImpl> impl_;
};

struct Call {
    std::string name;  // exactly as the page wrote it
    Payload payload;
    std::string window_label;  // the calling web view's window (window and web view share a label)
    App* app = nullptr;        // the running application
    Responder responder;
};

}  // namespace norvel::host
