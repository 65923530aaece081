// Argument extraction: any JSON a page can send, read as every kind of argument, gives a value
// or an argument-error text, never a crash or an exception.

#include <nlohmann/json.hpp>

#include "host/api/command.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
    if (json.is_discarded()) return 0;
    host::Call call;
    call.name = "fuzz_command";
    call.payload = host::Payload{std::move(json)};
    host::Args args(call);
    for (std::string_view key : {"vault", "path", "expectedMtime", "paths", "bytes", ""}) {
        if (auto v = args.string(key); !v) NORVEL_FUZZ_CHECK(!v.error().empty());
        if (auto v = args.optional_string(key); !v) NORVEL_FUZZ_CHECK(!v.error().empty());
        if (auto v = args.optional_u64(key); !v) NORVEL_FUZZ_CHECK(!v.error().empty());
        if (auto v = args.strings(key); !v) NORVEL_FUZZ_CHECK(!v.error().empty());
        if (auto v = args.bytes(key); !v) NORVEL_FUZZ_CHECK(!v.error().empty());
    }
    return 0;
}
