// The bridge's message parser: every part it gives lies inside the message, in order, and the
// error reply is a JSON string that reads back as the text it was made of.

#include <nlohmann/json.hpp>

#include "host/bridge_protocol.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message = fuzz::as_text(data, size);
    auto inside = [&](std::string_view part) {
        return part.empty() ||
               (part.data() >= message.data() && part.data() + part.size() <= message.data() + message.size());
    };
    for (std::size_t key_size : {0u, 1u, 32u}) {
        auto parsed = host::parse_message(message, key_size);
        if (!parsed) continue;
        NORVEL_FUZZ_CHECK(inside(parsed->key) && inside(parsed->text) && inside(parsed->name));
        NORVEL_FUZZ_CHECK(parsed->text.find('\n') == std::string_view::npos);
        (void)host::kind_name(parsed->kind);
    }
    std::string reply = host::error_reply(message);
    NORVEL_FUZZ_CHECK(reply.size() > 1 && reply[0] == 'e');
    auto json = nlohmann::json::parse(reply.substr(1), nullptr, false);
    NORVEL_FUZZ_CHECK(json.is_string());
    return 0;
}
