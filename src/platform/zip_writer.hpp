#pragma once
// Writing a zip archive whose every field is fixed by the caller: deflated entries, one fixed
// time, Unix mode 0o100644, UTF-8 names and no extra fields. The zip64 extension is written only
// where the archive as a whole needs it: the end records past 65,535 entries or 4 GiB of
// offsets, and the offset of an entry that starts past 4 GiB; an entry of 4 GiB or more is
// refused. Compression is separate from writing, so that
// entries can be deflated on several threads while the archive keeps the order the caller gives.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/file_system.hpp"

struct libdeflate_compressor;

namespace norvel::platform {

// One entry's data, deflated and ready to be written.
struct DeflatedData {
    std::vector<std::uint8_t> bytes;  // raw deflate stream
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;  // of the original data
};

// Deflates with one compression level; not shareable between threads (one per thread).
class Deflater {
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    DeflatedData deflate(std::string_view data);

private:
    ::libdeflate_compressor* compressor_;
};

// The largest value a field without zip64 holds (an entry's sizes must stay below it), and the
// most entries the classic end record counts.
inline constexpr std::uint64_t ZIP_FIELD_LIMIT = 0xFFFFFFFFu;
inline constexpr std::size_t ZIP_MAX_ENTRIES = 0xFFFF;

class ZipWriter {
public:
    // Writes to `file` (from its current position, taken as offset 0), which it owns until finish().
    explicit ZipWriter(UniqueFd file);

    // Checks that an entry can be added: its name is new and fits, and its sizes need no zip64.
    // The error is the writer's text.
    std::expected<void, std::string> start_entry(std::string_view name, const DeflatedData& data);
    // Writes the local header and data of the entry last started.
    SysResult<> write_entry(const DeflatedData& data);
    // Writes the central directory and the end record and gives the file back. The error is the
    // writer's text (a failed write carries the system's).
    std::expected<UniqueFd, std::string> finish();

    std::size_t entries() const { return central_count_; }

private:
    SysResult<> flush();
    SysResult<> put(const void* bytes, std::size_t n);

    UniqueFd file_;
    std::uint64_t offset_ = 0;  // bytes written so far, buffered ones included
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> central_;
    std::size_t central_count_ = 0;
    std::unordered_set<std::string> names_;
    std::string pending_name_;
};

}  // namespace norvel::platform
