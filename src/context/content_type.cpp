// Content types of served files: file signatures first (the way browsers and file-type sniffers
// recognise formats by their leading bytes), then the extension of the requested path.

#include <array>

#include "context/asset_table.hpp"

namespace norvel::context {

namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const std::uint8_t>;

// A buffer too short to hold the magic at that offset is a non-match, so callers can probe any
// offset without checking the size; e.g. a 10-byte buffer, offset 8 and a 4-byte magic fail at
// once, since 10 < 12.
bool has_at(Bytes b, std::size_t offset, std::string_view magic) {
    if (b.size() < offset + magic.size()) return false;
    for (std::size_t i = 0; i < magic.size(); ++i)
        if (b[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
    return true;
}

// ISO base media files ("ftyp" box): the major brand at offset 8 tells the format.
bool ftyp(Bytes b, std::initializer_list<std::string_view> brands) {
    // has_at compares the whole brand, so a brand shorter than four characters is a prefix test:
    // "3gp" matches whatever the fourth byte is.
    if (!has_at(b, 4, "ftyp")) return false;
    for (std::string_view brand : brands)
        if (has_at(b, 8, brand)) return true;
    return false;
}

// The four bytes between the RIFF tag and the form are not checked.
bool riff(Bytes b, std::string_view form) { return has_at(b, 0, "RIFF") && has_at(b, 8, form); }

// Only a to z change; every other byte passes through as it is, so a byte at or above 0x80 never
// equals an ASCII tag letter.
char ascii_upper(std::uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// After leading white space, one of the opening tags (any letter case), then a space or ">".
bool html(Bytes b) {
    static constexpr std::array<std::string_view, 17> openings = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    // Any amount of leading white space is skipped; an all-space buffer leaves start at the size,
    // and every tag is then skipped below.
    std::size_t start = 0;
    while (start < b.size() && is_space(b[start])) ++start;
    for (std::string_view tag : openings) {
        std::size_t end = start + tag.size();
        // The tag and one byte after it must fit, so a buffer holding exactly "<html" with nothing
        // after matches no tag.
        if (b.size() <= end) continue;
        bool same = true;
        for (std::size_t i = 0; i < tag.size() && same; ++i) same = ascii_upper(b[start + i]) == tag[i];
        // Requiring a space or ">" after the tag keeps "<B" from matching "<BODY>" or "<BR>";
        // those have their own entries. It also rejects "<!--x".
        if (same && (b[end] == ' ' || b[end] == '>')) return true;
    }
    return false;
}

bool xml(Bytes b) {
    // Three leading bytes, when present, are skipped before the declaration is looked for.
    std::size_t start = has_at(b, 0, "\xEF\xBB\xBF") ? 3 : 0;
    // The declaration must be followed by white space, so "<?xml-stylesheet" at the start is not
    // taken as XML here.
    return has_at(b, start, "<?xml") && b.size() > start + 5 && is_space(b[start + 5]);
}

// Each interpreter line must end the buffer or be followed by white space: "#!/bin/sh\n" is
// accepted, "#!/bin/shell" is not.
bool shell_script(Bytes b) {
    for (std::string_view s : {"#!/bin/sh"sv, "#!/bin/bash"sv, "#!/bin/zsh"sv, "#!/bin/dash"sv, "#!/usr/bin/env sh"sv,
                               "#!/usr/bin/env bash"sv, "#!/usr/bin/env zsh"sv})
        if (has_at(b, 0, s) && (b.size() == s.size() || is_space(b[s.size()]))) return true;
    return false;
}

bool mp3(Bytes b) {
    return has_at(b, 0, "ID3") || (b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xF3 || b[1] == 0xF2));
}

bool aac(Bytes b) { return b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xF1 || b[1] == 0xF9); }

bool mpeg_video(Bytes b) {
    return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] >= 0xB0 && b[3] <= 0xBF;
}

// A file may also open with a plain box; its size comes first, big-endian, so its first byte is 0
// for any box under 16 MiB. Without that test a script opening "var free" or "let wide" would be
// taken for a movie, and a web view refuses to run a script served with a video type.
bool quicktime(Bytes b) {
    if (ftyp(b, {"qt  "})) return true;
    // A file whose first byte is nonzero can still match, but only through the ftyp brand tested
    // just above.
    if (b.empty() || b[0] != 0) return false;
    return has_at(b, 4, "moov") || has_at(b, 4, "mdat") || has_at(b, 4, "wide") || has_at(b, 4, "free");
}

bool mp4(Bytes b) {
    return ftyp(b, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
                    "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NSDC", "NSDH", "NDSM", "NDSP",
                    "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "});
}

bool matroska_doc(Bytes b, std::string_view doc_type) {
    if (!has_at(b, 0, "\x1A\x45\xDF\xA3")) return false;
    // The EBML DocType sits within the header; look for it in the first bytes.
    std::size_t limit = std::min<std::size_t>(b.size(), 64);
    // Offsets from 4 are tried while the whole doc type fits in the first 64 bytes, or fewer for a
    // shorter buffer; e.g. "matroska", 8 bytes, is tried at offsets 4 to 56.
    for (std::size_t i = 4; i + doc_type.size() <= limit; ++i)
        if (has_at(b, i, doc_type)) return true;
    return false;
}

bool tiff(Bytes b) { return has_at(b, 0, "II*\x00"sv) || has_at(b, 0, "MM\x00*"sv); }
// Every buffer that passes cr2 also passes tiff, which is why the cr2 row precedes the tiff row in
// the table.
bool cr2(Bytes b) { return tiff(b) && has_at(b, 8, "CR"); }

bool zip(Bytes b) {
    return has_at(b, 0, "PK\x03\x04"sv) || has_at(b, 0, "PK\x05\x06"sv) || has_at(b, 0, "PK\x07\x08"sv);
}
// Zip-based documents name their type in a first, stored entry "mimetype".
bool zip_mimetype(Bytes b, std::string_view type) {
    // The name is read at 30, right after the fixed local header, and the type at 38, right after
    // the 8-character name, so this matches only when the first entry is named exactly "mimetype"
    // and its data follows unencoded.
    return has_at(b, 0, "PK\x03\x04"sv) && has_at(b, 30, "mimetype") && has_at(b, 38, type);
}

bool mach_o(Bytes b) {
    return has_at(b, 0, "\xFE\xED\xFA\xCE") || has_at(b, 0, "\xFE\xED\xFA\xCF") || has_at(b, 0, "\xCE\xFA\xED\xFE") ||
           has_at(b, 0, "\xCF\xFA\xED\xFE");
}

// Only the first four bytes and the eighth are checked; the three between are free.
bool dex(Bytes b) { return has_at(b, 0, "dex\n") && b.size() >= 8 && b[7] == 0; }

// The same two bytes must appear at offset 0 and again at offset 4.
bool der_certificate(Bytes b) { return has_at(b, 0, "\x30\x82") && has_at(b, 4, "\x30\x82"); }

bool jpeg_xl(Bytes b) {
    return has_at(b, 0, "\xFF\x0A") || has_at(b, 0, "\x00\x00\x00\x0C\x4A\x58\x4C\x20\x0D\x0A\x87\x0A"sv);
}

bool djvu(Bytes b) { return has_at(b, 0, "AT&TFORM") && (has_at(b, 12, "DJVU") || has_at(b, 12, "DJVM")); }

// A row matches when its magic, if not empty, is found at offset and its test, if set, returns
// true; a row with both, such as the Opus one, needs both, which is why it precedes the plain Ogg
// row. Offsets can be large: the row at 0x8001 needs at least 32774 bytes.
struct Signature {
    std::string_view type;
    std::size_t offset;
    std::string_view magic;         // compared at `offset`; empty when `test` decides alone
    bool (*test)(Bytes) = nullptr;  // further condition
};

// First match wins; more specific formats precede the general ones they share bytes with.
const Signature SIGNATURES[] = {
    // Executables and program code.
    {"application/wasm", 0, "\x00\x61\x73\x6D"sv},
    {"application/x-executable", 0,
     "\x7F"
     "ELF"},
    {"application/java", 0, "\xCA\xFE\xBA\xBE"},
    {"application/x-mach-binary", 0, "", mach_o},
    {"application/vnd.android.dex", 0, "", dex},
    {"application/vnd.android.dey", 0, "dey\n"},
    {"application/vnd.microsoft.portable-executable", 0, "MZ"},
    {"application/x-shockwave-flash", 0, "",
     [](Bytes b) { return has_at(b, 1, "WS") && (b[0] == 'F' || b[0] == 'C' || b[0] == 'Z'); }},
    {"application/x-x509-ca-cert", 0, "", der_certificate},
    {"application/x-llvm", 0, "BC\xC0\xDE"},
    {"application/x-lua-bytecode", 0, "\x1BLua"},
    {"application/x-coff", 0, "\x4C\x01"},
    // Images.
    {"image/jpeg", 0, "\xFF\xD8\xFF"},
    {"image/jp2", 0, "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A"sv},
    {"image/png", 0, "\x89PNG\r\n\x1A\n"},
    {"image/gif", 0, "", [](Bytes b) { return has_at(b, 0, "GIF87a") || has_at(b, 0, "GIF89a"); }},
    {"image/webp", 0, "", [](Bytes b) { return riff(b, "WEBP"); }},
    {"image/x-canon-cr2", 0, "", cr2},
    {"image/tiff", 0, "", tiff},
    {"image/bmp", 0, "BM"},
    {"image/vnd.ms-photo", 0, "\x49\x49\xBC"},
    {"image/vnd.adobe.photoshop", 0, "8BPS"},
    {"image/vnd.microsoft.icon", 0, "\x00\x00\x01\x00"sv},
    {"image/heif", 0, "",
     [](Bytes b) {
         return ftyp(b, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"});
     }},
    {"image/avif", 0, "",
     [](Bytes b) {
         return ftyp(b, {"avif", "avis"});
     }},
    {"image/jxl", 0, "", jpeg_xl},
    {"image/x-olympus-orf", 0, "",
     [](Bytes b) { return has_at(b, 0, "IIRO") || has_at(b, 0, "IIRS") || has_at(b, 0, "MMOR"); }},
    {"image/x-panasonic-rw2", 0, "\x49\x49\x55\x00\x18"sv},
    {"image/vnd.djvu", 0, "", djvu},
    {"image/x-icns", 0, "icns"},
    {"image/vnd-ms.dds", 0, "DDS "},
    {"image/qoi", 0, "qoif"},
    // Video.
    {"video/x-m4v", 0, "",
     [](Bytes b) {
         return ftyp(b, {"M4V ", "M4VH", "M4VP"});
     }},
    {"video/3gpp", 0, "", [](Bytes b) { return ftyp(b, {"3gp"}); }},
    {"video/mp4", 0, "", mp4},
    {"video/webm", 0, "", [](Bytes b) { return matroska_doc(b, "webm"); }},
    {"video/x-matroska", 0, "", [](Bytes b) { return matroska_doc(b, "matroska"); }},
    {"video/x-msvideo", 0, "", [](Bytes b) { return riff(b, "AVI "); }},
    {"video/x-ms-wmv", 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"},
    {"video/x-flv", 0, "FLV\x01"},
    {"video/mpeg", 0, "", mpeg_video},
    // Audio (QuickTime after the ISO brands above, since its test also accepts plain boxes).
    {"audio/midi", 0, "MThd"},
    {"audio/mpeg", 0, "", mp3},
    {"audio/m4a", 0, "", [](Bytes b) { return ftyp(b, {"M4A "}); }},
    {"audio/opus", 0, "OggS", [](Bytes b) { return has_at(b, 28, "OpusHead"); }},
    {"audio/ogg", 0, "OggS"},
    {"audio/x-flac", 0, "fLaC"},
    {"audio/x-wav", 0, "", [](Bytes b) { return riff(b, "WAVE"); }},
    {"audio/amr", 0, "#!AMR\n"},
    {"audio/aac", 0, "", aac},
    {"audio/x-aiff", 0, "FORM", [](Bytes b) { return has_at(b, 8, "AIFF") || has_at(b, 8, "AIFC"); }},
    {"audio/x-dsf", 0, "DSD "},
    {"audio/x-ape", 0, "MAC "},
    {"video/quicktime", 0, "", quicktime},
    // Fonts.
    {"application/font-woff", 0, "wOFF"},
    {"application/font-woff", 0, "wOF2"},
    {"application/font-sfnt", 0, "\x00\x01\x00\x00\x00"sv},
    {"application/font-sfnt", 0, "OTTO"},
    // Documents.
    {"application/pdf", 0, "%PDF"},
    {"application/rtf", 0, "{\\rtf"},
    {"application/x-ole-storage", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
    {"application/epub+zip", 0, "", [](Bytes b) { return zip_mimetype(b, "application/epub+zip"); }},
    {"application/vnd.oasis.opendocument.text", 0, "",
     [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.text"); }},
    {"application/vnd.oasis.opendocument.spreadsheet", 0, "",
     [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"application/vnd.oasis.opendocument.presentation", 0, "",
     [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.presentation"); }},
    {"application/postscript", 0, "%!"},
    {"application/x-mobipocket-ebook", 60, "BOOKMOBI"},
    {"application/dicom", 128, "DICM"},
    // Archives.
    {"application/zip", 0, "", zip},
    {"application/x-tar", 257, "ustar"},
    {"application/vnd.rar", 0, "Rar!\x1A\x07"},
    {"application/gzip", 0, "\x1F\x8B\x08"},
    {"application/x-bzip2", 0, "BZh"},
    {"application/x-7z-compressed", 0, "7z\xBC\xAF\x27\x1C"},
    {"application/x-xz", 0,
     "\xFD"
     "7zXZ\x00"sv},
    {"application/zstd", 0, "\x28\xB5\x2F\xFD"},
    {"application/x-lz4", 0, "\x04\x22\x4D\x18"},
    {"application/lzip", 0, "LZIP"},
    {"application/x-compress", 0, "",
     [](Bytes b) { return b.size() >= 2 && b[0] == 0x1F && (b[1] == 0xA0 || b[1] == 0x9D); }},
    {"application/vnd.ms-cab-compressed", 0, "", [](Bytes b) { return has_at(b, 0, "MSCF") || has_at(b, 0, "ISc("); }},
    {"application/vnd.debian.binary-package", 0, "!<arch>\ndebian"},
    {"application/x-unix-archive", 0, "!<arch>"},
    {"application/x-rpm", 0, "\xED\xAB\xEE\xDB"},
    {"application/x-google-chrome-extension", 0, "Cr24"},
    {"application/x-nintendo-nes-rom", 0, "NES\x1A"},
    {"application/x-cpio", 0, "",
     [](Bytes b) { return has_at(b, 0, "070707") || has_at(b, 0, "070701") || has_at(b, 0, "070702"); }},
    {"application/vnd.sqlite3", 0, "SQLite format 3\x00"sv},
    {"application/x-iso9660-image", 0x8001, "CD001"},
    // Text.
    {"text/html", 0, "", html},
    {"text/xml", 0, "", xml},
    {"text/x-shellscript", 0, "", shell_script},
};

// Extensions are compared exactly and case-sensitively, so "JS" or "Html" find no row and fall to
// the default.
struct Extension {
    std::string_view ext;
    std::string_view type;
};

constexpr Extension EXTENSIONS[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

}  // namespace

// Signatures decide first and the extension only when none matches, so a file named "x.js" whose
// bytes start with an HTML tag is served as text/html.
std::string_view content_type_for(std::span<const std::uint8_t> bytes, std::string_view path) {
    // An .svg path skips sniffing and reaches the extension row for image/svg+xml; otherwise an
    // SVG opening with an XML declaration followed by white space would be typed text/xml.
    if (!path.ends_with(".svg")) {
        for (const Signature& s : SIGNATURES)
            if ((s.magic.empty() || has_at(bytes, s.offset, s.magic)) && (s.test == nullptr || s.test(bytes)))
                return s.type;
    }
    // The last dot anywhere in the path is used: "/assets/app.min.js" gives "js", while "/a.b/c"
    // gives "b/c", which matches nothing.
    std::size_t dot = path.rfind('.');
    // A path with no dot is compared whole; e.g. "/" finds no row.
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const Extension& e : EXTENSIONS)
        if (e.ext == ext) return e.type;
    // Anything unrecognised, including an empty body under an unknown extension, is served as
    // text/html.
    return "text/html";
}

}  // namespace norvel::context
