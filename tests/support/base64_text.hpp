#pragma once
// Standard base64 (with padding) of some bytes, for tests that hand a key over in that form.

#include <cstdint>
#include <string>
#include <string_view>

namespace norvel::test {

inline std::string base64(std::string_view in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        auto b = [&](std::size_t k) -> std::uint32_t { return k < in.size() ? static_cast<std::uint8_t>(in[k]) : 0; };
        std::uint32_t n = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
        out += a[n >> 18 & 63];
        out += a[n >> 12 & 63];
        out += i + 1 < in.size() ? a[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? a[n & 63] : '=';
    }
    return out;
}

}  // namespace norvel::test
