#pragma once
// What every fuzz target shares: the entry point libFuzzer calls, and a check that stops the
// run loudly when a property fails (an abort is what libFuzzer and the replay test both catch).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace norvel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first NUL: two texts from one input.
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view text) {
    std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return {text, {}};
    return {text.substr(0, nul), text.substr(nul + 1)};
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

#define NORVEL_FUZZ_CHECK(cond)                   \
    do {                                          \
        if (!(cond)) ::norvel::fuzz::fail(#cond); \
    } while (0)

}  // namespace norvel::fuzz
