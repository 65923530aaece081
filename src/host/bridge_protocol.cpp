/*
 * Splits a page's one-string message into kind, key, text and name, and builds the answer strings
 * and event batches sent back. parse_message returns views into the message, so its result lives
 * only as long as that string.
 */
#include "host/bridge_protocol.hpp"

#include "platform/json_text.hpp"

namespace norvel::host {

std::optional<BridgeMessage> parse_message(std::string_view message, std::size_t key_size) {
    std::size_t end = message.find('\n');
    if (message.empty() || end == std::string_view::npos) return std::nullopt;
    auto kind = static_cast<MessageKind>(message[0]);
    switch (kind) {
        case MessageKind::invoke:
        case MessageKind::invoke_uploaded:
        case MessageKind::release:
        case MessageKind::take:
        case MessageKind::poll:
        case MessageKind::listen:
        case MessageKind::unlisten:
        case MessageKind::emit: break;
        // Any other first character is refused here, so callers see only the eight kinds.
        default: return std::nullopt;
    }
    std::string_view head = message.substr(1, end - 1);
    // A head shorter than key_size gives a shorter key and an empty text: key_size 32 with
    // "iab\nx" gives key "ab", text "" and name "x". The key's value is not compared here.
    std::string_view key = head.substr(0, key_size);
    return BridgeMessage{kind, key, head.substr(key.size()), message.substr(end + 1)};
}

std::string_view kind_name(MessageKind kind) {
    switch (kind) {
        case MessageKind::invoke:
        case MessageKind::invoke_uploaded: return "invoke";
        case MessageKind::release: return "release";
        case MessageKind::take: return "take";
        case MessageKind::poll: return "poll";
        case MessageKind::listen: return "listen";
        case MessageKind::unlisten: return "unlisten";
        case MessageKind::emit: return "emit";
    }
    return "message";
}

std::string error_reply(std::string_view text) {
    std::string out = "e";
    platform::append_json_string(out, text);
    return out;
}

std::string bytes_reply(std::string_view id) {
    std::string out = "b";
    out.append(id);
    return out;
}

std::string byte_list_reply(std::string_view id) {
    std::string out = "a";
    out.append(id);
    return out;
}

void EventBatch::add(std::string_view event, std::string_view payload_json) {
    // The first event opens the outer array: add("x", "1") then add("y", "2") leaves
    // [["x",1],["y",2] until take closes it.
    text_.append(text_.empty() ? "[[" : ",[");
    platform::append_json_string(text_, event);
    text_.push_back(',');
    text_.append(payload_json);
    text_.push_back(']');
}

std::string EventBatch::take() {
    // An empty batch answers "[]"; otherwise the text is moved out and cleared, so the batch can
    // be filled again.
    std::string out = text_.empty() ? std::string("[") : std::move(text_);
    text_.clear();
    out.push_back(']');
    return out;
}

}  // namespace norvel::host
