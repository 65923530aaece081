#include "platform/zip_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <libdeflate.h>
#include <zlib.h>

namespace norvel::platform {

namespace {

constexpr std::uint16_t VERSION_NEEDED = 20;  // deflate
constexpr std::uint16_t VERSION_NEEDED_ZIP64 = 45;
constexpr std::uint16_t VERSION_MADE_BY = (3 << 8) | 20;  // Unix, 2.0
constexpr std::uint16_t FLAG_UTF8_NAME = 0x0800;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint16_t DOS_TIME = 0;                        // 00:00:00
constexpr std::uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint32_t EXTERNAL_ATTRIBUTES = 0100644u << 16;
constexpr std::size_t FLUSH_AT = 1 << 20;

void le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void bytes(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Where a local header holds the CRC-32 and the two sizes, 12 bytes.
constexpr std::size_t LOCAL_SUMS_AT = 14;

void sum_fields(std::vector<std::uint8_t>& out, std::uint32_t crc32, std::uint64_t compressed, std::uint64_t size) {
    le32(out, crc32);
    le32(out, static_cast<std::uint32_t>(compressed));
    le32(out, static_cast<std::uint32_t>(size));
}

// The fields a local header and its central record share, from "version needed" to the
// extra-field length.
void common_fields(std::vector<std::uint8_t>& out, std::uint32_t crc32, std::uint64_t compressed, std::uint64_t size,
                   std::size_t name_len, std::uint16_t version_needed = VERSION_NEEDED, std::uint16_t extra_len = 0) {
    le16(out, version_needed);
    le16(out, FLAG_UTF8_NAME);
    le16(out, METHOD_DEFLATE);
    le16(out, DOS_TIME);
    le16(out, DOS_DATE);
    sum_fields(out, crc32, compressed, size);
    le16(out, static_cast<std::uint16_t>(name_len));
    le16(out, extra_len);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "zip writer: %s\n", what);
    std::abort();
}

}  // namespace

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
    if (!compressor_) fail("cannot allocate a deflate compressor");
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

DeflatedData Deflater::deflate(std::string_view data) {
    DeflatedData out;
    out.size = data.size();
    out.crc32 = libdeflate_crc32(0, data.data(), data.size());
    out.bytes.resize(libdeflate_deflate_compress_bound(compressor_, data.size()));
    std::size_t n = libdeflate_deflate_compress(compressor_, data.data(), data.size(), out.bytes.data(),
                                                out.bytes.size());
    // The buffer holds the bound, so compression cannot run out of room.
    if (n == 0) fail("deflate exceeded its own bound");
    out.bytes.resize(n);
    return out;
}

PieceDeflater::PieceDeflater(int level) : stream_(std::make_unique<::z_stream_s>()), level_(level) {
    // A raw deflate stream (negative window bits) with zlib's default window and memory.
    if (deflateInit2(stream_.get(), level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("cannot allocate a deflate stream");
}

PieceDeflater::~PieceDeflater() { deflateEnd(stream_.get()); }

void PieceDeflater::deflate(std::string_view before, std::string_view data, bool last, DeflatedData& out) {
    z_stream& z = *stream_;
    if (deflateReset(&z) != Z_OK) fail("cannot reset a deflate stream");
    // At level 6 zlib tries up to 128 earlier places for each match; libdeflate's level 6, which
    // deflates whole entries, stops after 35, or at a match of 65 bytes. Searching as far, a large
    // file deflates about as fast and as small as a whole entry does (zlib's own limits take
    // twice the time or more for a few percent less). A reset brings back zlib's limits.
    if (level_ == 6 && deflateTune(&z, 8, 16, 65, 35) != Z_OK) fail("cannot tune a deflate stream");
    before = before.substr(before.size() - std::min(before.size(), DICTIONARY));
    if (!before.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(before.data()),
                                                static_cast<uInt>(before.size())) != Z_OK)
        fail("cannot set a deflate dictionary");
    out.size = data.size();
    out.crc32 = libdeflate_crc32(0, data.data(), data.size());
    // The bound covers the end of the stream; a byte-boundary flush adds an empty stored block.
    out.bytes.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::size_t used = 0;
    for (;;) {
        z.next_out = out.bytes.data() + used;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.bytes.size() - used, UINT_MAX));
        const int r = ::deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = static_cast<std::size_t>(z.next_out - out.bytes.data());
        if (r == Z_STREAM_ERROR) fail("deflate stream error");
        // Done when the stream has ended, or, for a flush, when deflate left room unused.
        if (last ? r == Z_STREAM_END : z.avail_out != 0) break;
        out.bytes.resize(out.bytes.size() * 2);
    }
    out.bytes.resize(used);
}

std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
    return static_cast<std::uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(second_size)));
}

ZipWriter::ZipWriter(UniqueFd file) : file_(std::move(file)) {
    buffer_.reserve(FLUSH_AT + 4096);
    const off_t position = ::lseek(file_.get(), 0, SEEK_CUR);
    base_ = position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

std::expected<void, std::string> ZipWriter::check(std::string_view name, const Sums& sums) const {
    if (sums.size >= ZIP_FIELD_LIMIT || sums.compressed >= ZIP_FIELD_LIMIT)
        return std::unexpected("entry of 4 GiB or more needs zip64, which this writer does not write: " +
                               std::string(name));
    return {};
}

std::expected<void, std::string> ZipWriter::start_entry(std::string_view name, const DeflatedData& data) {
    if (name.size() > 0xFFFF) return std::unexpected("entry name longer than 65535 bytes: " + std::string(name));
    if (auto fits = check(name, {data.crc32, data.bytes.size(), data.size}); !fits) return fits;
    std::string key(name);
    if (names_.contains(key)) return std::unexpected("duplicate entry name: " + key);
    names_.insert(key);
    pending_name_ = std::move(key);
    return {};
}

SysResult<> ZipWriter::write_local_header(const Sums& sums) {
    const std::string& name = pending_name_;
    std::vector<std::uint8_t> header;
    header.reserve(30 + name.size());
    le32(header, 0x04034b50);
    common_fields(header, sums.crc32, sums.compressed, sums.size, name.size());
    bytes(header, name);
    return put(header.data(), header.size());
}

void ZipWriter::add_central_record(const Sums& sums, std::uint64_t header_offset) {
    const std::string& name = pending_name_;
    // A local header past 4 GiB keeps its offset in a zip64 extra field of its central record.
    const bool far = header_offset >= ZIP_FIELD_LIMIT;
    le32(central_, 0x02014b50);
    le16(central_, VERSION_MADE_BY);
    common_fields(central_, sums.crc32, sums.compressed, sums.size, name.size(),
                  far ? VERSION_NEEDED_ZIP64 : VERSION_NEEDED, far ? 12 : 0);
    le16(central_, 0);  // comment length
    le16(central_, 0);  // disk number
    le16(central_, 0);  // internal attributes
    le32(central_, EXTERNAL_ATTRIBUTES);
    le32(central_, far ? 0xFFFFFFFFu : static_cast<std::uint32_t>(header_offset));
    bytes(central_, name);
    if (far) {
        le16(central_, 0x0001);  // zip64 extended information
        le16(central_, 8);
        le64(central_, header_offset);
    }
    ++central_count_;
}

SysResult<> ZipWriter::write_entry(const DeflatedData& data) {
    const Sums sums{data.crc32, data.bytes.size(), data.size};
    const std::uint64_t header_offset = offset_;
    if (auto r = write_local_header(sums); !r) return r;
    if (auto r = put(data.bytes.data(), data.bytes.size()); !r) return r;
    add_central_record(sums, header_offset);
    return {};
}

std::expected<void, std::string> ZipWriter::start_stream(std::string_view name) {
    stream_header_.reset();
    return start_entry(name, DeflatedData{});
}

SysResult<> ZipWriter::write_stream(std::span<const std::uint8_t> deflated) {
    if (!stream_header_) {
        // The CRC-32 and sizes are written once known, when the archive is finished.
        stream_header_ = offset_;
        if (auto r = write_local_header({}); !r) return r;
    }
    return put(deflated.data(), deflated.size());
}

std::expected<void, std::string> ZipWriter::end_stream(std::uint32_t crc32, std::uint64_t size) {
    if (!stream_header_) return std::unexpected("entry without data: " + pending_name_);
    const std::uint64_t header_offset = *stream_header_;
    stream_header_.reset();
    const Sums sums{crc32, offset_ - header_offset - 30 - pending_name_.size(), size};
    if (auto fits = check(pending_name_, sums); !fits) return fits;
    std::vector<std::uint8_t> fields;
    sum_fields(fields, sums.crc32, sums.compressed, sums.size);
    patches_.emplace_back(header_offset + LOCAL_SUMS_AT, std::move(fields));
    add_central_record(sums, header_offset);
    return {};
}

SysResult<> ZipWriter::drop_stream() {
    names_.erase(pending_name_);
    if (!stream_header_) return {};
    const std::uint64_t header_offset = *stream_header_;
    stream_header_.reset();
    if (auto r = flush(); !r) return r;
    const auto end = static_cast<off_t>(base_ + header_offset);
    if (::ftruncate(file_.get(), end) != 0 || ::lseek(file_.get(), end, SEEK_SET) != end)
        return std::unexpected(SystemError{errno, {}});
    offset_ = header_offset;
    return {};
}

std::expected<UniqueFd, std::string> ZipWriter::finish() {
    const std::uint64_t central_offset = offset_;
    const std::uint64_t central_size = central_.size();
    // Past 65,535 entries or 4 GiB of offsets the classic end record holds only markers, and the
    // zip64 end record and its locator, written before it, hold the real values.
    const bool zip64 = central_count_ > ZIP_MAX_ENTRIES || central_offset >= ZIP_FIELD_LIMIT ||
                       central_size >= ZIP_FIELD_LIMIT;
    std::vector<std::uint8_t> end;
    if (zip64) {
        const std::uint64_t record_offset = central_offset + central_size;
        le32(end, 0x06064b50);
        le64(end, 44);  // the record's size after this field
        le16(end, (3 << 8) | VERSION_NEEDED_ZIP64);
        le16(end, VERSION_NEEDED_ZIP64);
        le32(end, 0);  // this disk
        le32(end, 0);  // disk with the central directory
        le64(end, central_count_);
        le64(end, central_count_);
        le64(end, central_size);
        le64(end, central_offset);
        le32(end, 0x07064b50);
        le32(end, 0);  // disk with the zip64 end record
        le64(end, record_offset);
        le32(end, 1);  // disks in all
    }
    const auto count16 = static_cast<std::uint16_t>(std::min<std::size_t>(central_count_, ZIP_MAX_ENTRIES));
    le32(end, 0x06054b50);
    le16(end, 0);  // this disk
    le16(end, 0);  // disk with the central directory
    le16(end, count16);
    le16(end, count16);
    le32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(central_size, ZIP_FIELD_LIMIT)));
    le32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(central_offset, ZIP_FIELD_LIMIT)));
    le16(end, 0);  // comment length
    if (auto r = put(central_.data(), central_.size()); !r) return std::unexpected(r.error().text());
    if (auto r = put(end.data(), end.size()); !r) return std::unexpected(r.error().text());
    if (auto r = flush(); !r) return std::unexpected(r.error().text());
    for (const auto& [at, fields] : patches_) {
        ssize_t n;
        do n = ::pwrite(file_.get(), fields.data(), fields.size(), static_cast<off_t>(base_ + at));
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(SystemError{errno, {}}.text());
        if (static_cast<std::size_t>(n) != fields.size()) return std::unexpected(std::string(SHORT_WRITE));
    }
    return std::move(file_);
}

SysResult<> ZipWriter::put(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    offset_ += n;
    if (buffer_.size() + n <= FLUSH_AT) {
        buffer_.insert(buffer_.end(), p, p + n);
        return {};
    }
    if (auto r = flush(); !r) return r;
    if (n >= FLUSH_AT) return write_all(file_.get(), std::string_view(reinterpret_cast<const char*>(p), n));
    buffer_.insert(buffer_.end(), p, p + n);
    return {};
}

SysResult<> ZipWriter::flush() {
    if (buffer_.empty()) return {};
    auto r = write_all(file_.get(), std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()));
    buffer_.clear();
    return r;
}

}  // namespace norvel::platform
