#pragma once
// What crosses the bridge between a page and the host: the names of the channel, the reserved
// path of the custom scheme, the answer texts the page decodes and the batches of events.
//
// An answer to a page is one string: the JSON text of the value itself, or a kind letter that
// no JSON text starts with, followed by a JSON string to reject with ("e") or by a one-time id
// ("b": raw bytes the page fetches from the reserved path, "a": the same, which the page turns into
// an array of numbers). A JSON answer goes over as it came,
// with no copy to put a letter in front of it.

#include <cstddef>
#include <optional>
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
// POST one list argument's bytes here ahead of its call (see MessageKind::invoke_uploaded).
inline constexpr std::string_view BRIDGE_UPLOAD = "upload";
inline constexpr std::string_view ARG_HEADER = "X-Norvel-Arg";    // the argument's key, percent-encoded
inline constexpr std::string_view SIZE_HEADER = "X-Norvel-Size";  // the number of bytes uploaded
inline constexpr std::string_view KEY_HEADER = "X-Norvel-Key";
inline constexpr std::string_view CALL_HEADER = "X-Norvel-Call";      // the command name, percent-encoded
inline constexpr std::string_view ANSWER_HEADER = "X-Norvel-Answer";  // "json", "error" or "bytes"

// A message from a page is one string: a kind letter, the per-launch key, a text, a line feed
// and a name. One string crosses the channel much faster than an object of several properties.
// The text (JSON from JSON.stringify, which writes no line feed, or a ticket number) ends at the
// first line feed, so the name is the rest, whatever it holds, and is found even when the key
// is wrong, for the refusal that names it.
//   invoke    'i' key ARGS-JSON "\n" COMMAND
//   take      't' key TICKET "\n"
//   poll      'p' key "\n"
//   listen    'l' key "\n" EVENT
//   unlisten  'u' key "\n" EVENT
//   emit      'm' key PAYLOAD-JSON "\n" EVENT
// A call whose arguments hold a list of at least BYTE_LIST_MIN byte numbers first POSTs each such
// list as bytes to BRIDGE_UPLOAD (the key in ARG_HEADER), which answers a one-time id, and then
// sends its message with those keys left out of the text and the ids in front of it. The page
// holds its later requests until that message is sent, so that calls reach the host in the
// order they were made. A list whose numbers are not all bytes stays in the text, where the
// host's argument errors describe it.
//   uploaded  'y' key ID "," ID ... ";" ARGS-JSON "\n" COMMAND
// Only commands take uploads: the arguments of a host service operation ("<service>.<operation>")
// are the text alone, and a message that names uploads for one is refused before they become
// arguments. The message consumes every id it names, whatever becomes of the call. When one
// upload of a call fails, the page sends no call and releases the uploads it got ids for:
//   release   'r' key ID "," ID ... "\n"
// All windows together hold at most UPLOAD_UNCLAIMED_LIMIT bytes of uploads no call has taken
// (upload_store.hpp); an upload past that answers UPLOAD_TOO_LARGE_STATUS, and one whose key is
// longer than UPLOAD_ARG_MAX bytes UPLOAD_ARG_TOO_LONG_STATUS.
enum class MessageKind : char {
    invoke = 'i',
    invoke_uploaded = 'y',
    release = 'r',
    take = 't',
    poll = 'p',
    listen = 'l',
    unlisten = 'u',
    emit = 'm'
};
inline constexpr std::size_t BYTE_LIST_MIN = 4096;
inline constexpr int UPLOAD_TOO_LARGE_STATUS = 413;
inline constexpr int UPLOAD_ARG_TOO_LONG_STATUS = 431;

struct BridgeMessage {
    MessageKind kind;
    std::string_view key;  // key_size characters, or all there is before the text when fewer
    std::string_view text;
    std::string_view name;
};

// The parts of `message`, or nullopt when it has no known kind letter or no line feed.
std::optional<BridgeMessage> parse_message(std::string_view message, std::size_t key_size);
// "invoke", "take", ...: what a refusal names when the message names no command.
std::string_view kind_name(MessageKind kind);

std::string error_reply(std::string_view text);
// "b" + id: raw bytes the page fetches; "a" + id: bytes the page fetches and turns into an array
// of their numbers, the same value it would parse from the array's JSON text.
std::string bytes_reply(std::string_view id);
std::string byte_list_reply(std::string_view id);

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
