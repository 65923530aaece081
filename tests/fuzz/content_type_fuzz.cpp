// Content-type sniffing: any bytes under any path give a content type.

#include <span>

#include "context/asset_table.hpp"
#include "tests/fuzz/fuzz_input.hpp"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [path, body] = fuzz::split_at_nul(fuzz::as_text(data, size));
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    NORVEL_FUZZ_CHECK(!context::content_type_for(bytes, path).empty());
    return 0;
}
