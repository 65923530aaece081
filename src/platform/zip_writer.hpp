#pragma once
// Writing a zip archive whose every field is fixed by the caller: deflated entries, one fixed
// time, Unix mode 0o100644, UTF-8 names and no extra fields. The zip64 extension is written only
// where the archive as a whole needs it: the end records past 65,535 entries or 4 GiB of
// offsets, and the offset of an entry that starts past 4 GiB; an entry of 4 GiB or more is
// refused. Compression is separate from writing, so that
// entries can be deflated on several threads while the archive keeps the order the caller gives.
// An entry too large to hold whole is deflated and written in pieces: its CRC and sizes go into
// its local header when the archive is finished, so such entries need a seekable file.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/file_system.hpp"

struct libdeflate_compressor;
struct z_stream_s;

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

// Deflates one piece of a longer stream, so that pieces deflated apart (on several threads) join
// into one deflate stream: a piece starts from the data before it as its dictionary (deflate
// looks back 32 KiB at most), and every piece but the last ends on a byte boundary instead of
// ending the stream. At level 6 it searches for matches as far as Deflater does. Not shareable
// between threads (one per thread).
class PieceDeflater {
public:
    // What deflate looks back at: the most of the data before a piece that helps it.
    static constexpr std::size_t DICTIONARY = 32 * 1024;

    explicit PieceDeflater(int level);
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // Deflates `data`, which follows `before` in the stream, into `out` (reusing its buffer):
    // the deflated bytes, and the CRC-32 and size of `data` alone.
    void deflate(std::string_view before, std::string_view data, bool last, DeflatedData& out);

private:
    std::unique_ptr<::z_stream_s> stream_;
    int level_;
};

// The CRC-32 of two pieces of data one after the other, from each one's CRC-32 and the second's size.
std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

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

    // An entry written in pieces. start_stream checks its name as start_entry does; write_stream
    // writes the local header (the first time) and the deflated bytes of each piece; end_stream
    // adds the entry with the CRC-32 and size of all its data, refusing sizes that need zip64
    // (the error is the writer's text, and the archive must not be finished then); it comes after
    // one write_stream at least, as a deflate stream is never empty. drop_stream
    // takes the entry back out of the file when its data cannot be had to the end.
    std::expected<void, std::string> start_stream(std::string_view name);
    SysResult<> write_stream(std::span<const std::uint8_t> deflated);
    std::expected<void, std::string> end_stream(std::uint32_t crc32, std::uint64_t size);
    SysResult<> drop_stream();

    // Writes the central directory and the end record and gives the file back. The error is the
    // writer's text (a failed write carries the system's).
    std::expected<UniqueFd, std::string> finish();

    std::size_t entries() const { return central_count_; }

private:
    // The CRC-32 and sizes of one entry, as its headers record them.
    struct Sums {
        std::uint32_t crc32 = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
    };

    std::expected<void, std::string> check(std::string_view name, const Sums& sums) const;
    SysResult<> write_local_header(const Sums& sums);
    void add_central_record(const Sums& sums, std::uint64_t header_offset);
    SysResult<> flush();
    SysResult<> put(const void* bytes, std::size_t n);

    UniqueFd file_;
    std::uint64_t base_ = 0;                      // the file's position at offset 0
    std::uint64_t offset_ = 0;                    // bytes written so far, buffered ones included
    std::optional<std::uint64_t> stream_header_;  // of the entry being streamed, once written
    // The CRC-32 and sizes of streamed entries, 12 bytes each, to be written at these offsets of
    // their local headers.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> patches_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> central_;
    std::size_t central_count_ = 0;
    std::unordered_set<std::string> names_;
    std::string pending_name_;
};

}  // namespace norvel::platform
