#pragma once
// What crosses the bridge between a page and the host: the names of the channel, the reserved
// path of the custom scheme, the answer texts the page decodes and the batches of events.
//
// An answer to a page is one string: the JSON text of the value itself, or a kind letter that
// no JSON text starts with, followed by a JSON string to reject with ("e") or by a one-time id
// ("b": raw bytes the page fetches from the reserved path). A JSON answer goes over as it came,
// with no copy to put a letter in front of it.

#include <string>
#include <string_view>

namespace norvel::host {

// The script-message channel of the bridge (window.webkit.messageHandlers.norvel).
inline constexpr std::string_view BRIDGE_CHANNEL = "norvel";
// Requests under this path of the page origin go to the bridge, never to the assets.
inline constexpr std::string_view BRIDGE_PATH = "/.norvel-bridge/";
// POST a raw byte body here to call a command with a bytes payload.
inline constexpr std::string_view BRIDGE_CALL = "call";
// GET BRIDGE_PATH + BRIDGE_ANSWER + id fetches the bytes of a raw answer, once.
inline constexpr std::string_view BRIDGE_ANSWER = "answer/";
inline constexpr std::string_view KEY_HEADER = "X-Norvel-Key";
inline constexpr std::string_view CALL_HEADER = "X-Norvel-Call";    // the command name, percent-encoded
inline constexpr std::string_view ANSWER_HEADER = "X-Norvel-Answer";  // "json", "error" or "bytes"

std::string error_reply(std::string_view text);
std::string bytes_reply(std::string_view id);

// Events waiting for a page's next poll, as one answer: a JSON array of [name, payload].
class EventBatch {
public:
    void add(std::string_view event, std::string_view payload_json);
    bool empty() const { return text_.empty(); }
    // The answer text; the batch is empty afterwards.
    std::string take();

private:
    std::string text_;
};

// The script every page of the page origin gets before its own scripts run: window.norvelHost.
std::string bridge_script(std::string_view key);

}  // namespace norvel::host
