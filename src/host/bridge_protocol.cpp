#include "host/bridge_protocol.hpp"

#include "platform/json_text.hpp"

namespace norvel::host {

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

void EventBatch::add(std::string_view event, std::string_view payload_json) {
    text_.append(text_.empty() ? "[[" : ",[");
    platform::append_json_string(text_, event);
    text_.push_back(',');
    text_.append(payload_json);
    text_.push_back(']');
}

std::string EventBatch::take() {
    std::string out = text_.empty() ? std::string("[") : std::move(text_);
    text_.clear();
    out.push_back(']');
    return out;
}

}  // namespace norvel::host
