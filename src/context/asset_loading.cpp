/*
 * Unpacks embedded front-end files and collects their script hashes. load_asset finds an entry
 * through the table's generated lookup and decodes its Brotli stream through a 4096-byte buffer
 * into a growing vector; csp_hashes_for joins the table's global script hashes with those listed
 * for one page. A missing lookup or entry, a decoder that cannot be created, a corrupt stream and
 * a truncated one all yield nullopt.
 */
#include <brotli/decode.h>

#include <memory>

#include "context/asset_table.hpp"

namespace norvel::context {

namespace {

constexpr std::size_t CHUNK = 4096;

struct DecoderFree {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key) {
    if (table.lookup == nullptr) return std::nullopt;
    const AssetEntry* entry = table.lookup(key);
    if (entry == nullptr) return std::nullopt;

    // The deleter destroys the decoder on every return path, including the nullopt returns inside
    // the loop.
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The compressed size is only a lower guess for the output; larger output just grows the
    // vector.
    out.reserve(entry->stored.size());
    const std::uint8_t* input = entry->stored.data();
    std::size_t left = entry->stored.size();
    std::uint8_t buffer[CHUNK];
    while (true) {
        std::size_t available_in = std::min(left, CHUNK);
        const std::uint8_t* next_in = input;
        std::size_t available_out = CHUNK;
        std::uint8_t* next_out = buffer;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                   &available_out, &next_out, nullptr);
        // The decoder moves next_in past what it consumed; e.g. offered 4096 bytes and taking
        // 1000, input advances 1000 and left drops by 1000, so the next call resumes there.
        std::size_t used = static_cast<std::size_t>(next_in - input);
        input += used;
        left -= used;
        // CHUNK minus available_out bytes were produced; when the result is NEEDS_MORE_OUTPUT the
        // buffer is full and all 4096 are appended.
        out.insert(out.end(), buffer, buffer + (CHUNK - available_out));
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS: return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // The stored bytes ran out before the stream ended: a truncated stream.
                if (left == 0) return std::nullopt;
                continue;
            case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
        }
    }
}

// Global hashes come first, then those of every page entry whose key equals page_key exactly, in
// table order; duplicates are kept.
std::vector<std::string_view> csp_hashes_for(const AssetTable& table, std::string_view page_key) {
    std::vector<std::string_view> out(table.script_hashes.begin(), table.script_hashes.end());
    for (const PageScriptHashes& page : table.page_script_hashes)
        if (page.page_key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    return out;
}

}  // namespace norvel::context
