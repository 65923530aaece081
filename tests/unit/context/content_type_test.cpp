/*
 * Tests content_type_for, which picks a MIME type from a file's bytes and its path. Signatures in
 * the leading bytes override the extension. A recognised HTML opening after white space gives
 * text/html. Otherwise a case-sensitive extension table decides, with text/html for anything
 * unknown. A .svg path skips the signatures, and short box names inside plain text do not make it
 * a movie.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/asset_table.hpp"

namespace norvel::context {
namespace {

using namespace std::string_view_literals;

// Views the string's bytes as an unsigned byte span without copying. The literals with embedded
// NULs use sv so that their length includes the NULs.
std::string_view type_of(std::string_view bytes, std::string_view path) {
    return content_type_for({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, path);
}

struct Case {
    std::string_view bytes;
    std::string_view path;
    std::string_view type;
};

// Each case pairs leading bytes with a path whose extension alone would give another type, so a
// pass shows the bytes decided. The tar case puts its marker after 257 zero bytes, so detection
// must look that far in. Literals are split where the next character is a hexadecimal digit, as in
// "\x7F" "ELF"; otherwise the escape would swallow it.
TEST(ContentType, SignaturesWinOverTheExtension) {
    const std::string tar = std::string(257, '\0') + "ustar\0" + "00";
    const std::vector<Case> cases = {
        {"\x00\x61\x73\x6D\x01\x00\x00\x00"sv, "a.js", "application/wasm"},
        {"\x89PNG\r\n\x1A\n\x00\x00"sv, "shot.txt", "image/png"},
        {"\x00\x00\x01\x00\x01\x00"sv, "favicon.ico", "image/vnd.microsoft.icon"},
        {"wOF2\x00\x01"sv, "f.woff2", "application/font-woff"},
        {"wOFF\x00\x01"sv, "f.woff", "application/font-woff"},
        {"\x00\x01\x00\x00\x00\x0A"sv, "f.ttf", "application/font-sfnt"},
        {"OTTO\x00\x0A"sv, "f.otf", "application/font-sfnt"},
        {"<?xml version=\"1.0\"?><rss/>", "feed.xml", "text/xml"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", "a.txt", "text/xml"},
        {"\xFF\xD8\xFF\xE0"sv, "a.html", "image/jpeg"},
        {"GIF89a\x01\x00"sv, "a", "image/gif"},
        {"RIFF\x10\x00\x00\x00WEBPVP8 "sv, "a", "image/webp"},
        {"RIFF\x10\x00\x00\x00WAVEfmt "sv, "a", "audio/x-wav"},
        {"%PDF-1.7\n", "a.txt", "application/pdf"},
        {"PK\x03\x04\x14\x00"sv, "a.css", "application/zip"},
        {"PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x08\x00"
         "\x00\x00"
         "mimetypeapplication/epub+zip"sv,
         "book", "application/epub+zip"},
        {"\x1F\x8B\x08\x00"sv, "a.js", "application/gzip"},
        {tar, "a.bin", "application/x-tar"},
        {"\x7F"
         "ELF\x02\x01"sv,
         "binaries/pandoc", "application/x-executable"},
        {"\x00\x00\x00\x18"
         "ftypmp42"sv,
         "clip", "video/mp4"},
        {"\x00\x00\x00\x18"
         "ftypheic"sv,
         "photo", "image/heif"},
        {"ID3\x03\x00"sv, "a", "audio/mpeg"},
        {"OggS\x00\x02"sv, "a", "audio/ogg"},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\x82\x84webm"sv, "a", "video/webm"},
        {"#!/bin/sh\necho hi\n", "run", "text/x-shellscript"},
        {"{\\rtf1\\ansi", "a.txt", "application/rtf"},
        {"SQLite format 3\x00"sv, "db", "application/vnd.sqlite3"},
    };
    for (const Case& c : cases) EXPECT_EQ(type_of(c.bytes, c.path), c.type) << c.path << " " << c.type;
}

// Leading spaces, tabs, CRs and newlines are skipped, and tag names match in any case. A newline
// does not end an opening ("<p\n>"), a comment needs a space after "<!--", and text before the "<"
// disqualifies the document. Rejected openings fall back to the .txt extension, giving text/plain.
TEST(ContentType, HtmlOpeningsAfterWhiteSpaceInAnyCase) {
    for (std::string_view doc :
         {"<!DOCTYPE html>", "<!doctype html><html>", "  \n\t<html lang=\"en\">", "<HEAD>", "<script>x()</script>",
          "<iframe src=x>", "<h1>T</h1>", "<div>", "<font face=a>", "<table>", "<a href=\"/\">", "<style>", "<title>",
          "<b>", "<body>", "<br>", "<p>", "<!-- comment -->", "\r\n<P class=x>"})
        EXPECT_EQ(type_of(doc, "page.txt"), "text/html") << doc;
    // The opening must end with a space or ">": longer tags and bare prefixes are not HTML.
    for (std::string_view not_doc :
         {"<abbr>", "<html", "<bdi>", "<h1", "<h2>", "<p\n>", "<!--x-->", "<span>", "x<html>"})
        EXPECT_EQ(type_of(not_doc, "page.txt"), "text/plain") << not_doc;
}

// Only the text after the last "." counts, compared case-sensitively. An unknown, missing or
// slash-containing extension gives text/html, while .bin is mapped explicitly to octet-stream.
// Empty bytes and an empty path are accepted.
TEST(ContentType, ExtensionTableWhenNoSignatureMatches) {
    const std::vector<Case> cases = {
        {"x", "a.bin", "application/octet-stream"},
        {"x", "_next/static/css/app.css", "text/css"},
        {"x", "a.less", "text/css"},
        {"x", "a.sass", "text/css"},
        {"x", "a.styl", "text/css"},
        {"x", "a.csv", "text/csv"},
        {"x", "a.html", "text/html"},
        {"x", "a.ico", "image/vnd.microsoft.icon"},
        {"x", "a.js", "text/javascript"},
        {"x", "pdf.worker.min.mjs", "text/javascript"},
        {"{}", "a.json", "application/json"},
        {"{}", "a.jsonld", "application/ld+json"},
        {"x", "a.mp4", "video/mp4"},
        {"x", "a.rtf", "application/rtf"},
        {"x", "a.svg", "image/svg+xml"},
        {"0:[]", "app/notes.txt", "text/plain"},
        {"x", "a.CSS", "text/html"},  // case-sensitive
        {"x", "a.bcmap", "text/html"},
        {"x", "LICENSE", "text/html"},  // no "." at all
        {"x", "app/note", "text/html"},
        {"x", "v1.2/page", "text/html"},  // the text after the last "." is "2/page"
        {"x", "manifest.webmanifest", "text/html"},
        {"", "empty.js", "text/javascript"},
        {"", "", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(type_of(c.bytes, c.path), c.type) << c.path;
}

// Text whose first bytes happen to spell a binary format's box name keeps the type of its extension.
TEST(ContentType, TextIsNotTakenForAMovie) {
    // Text whose bytes 4 to 7 spell a box name ("var free", "a { mdat") keeps its extension's
    // type. The binary cases, which begin with zero bytes, are taken as video/quicktime even under
    // a .js path.
    const std::vector<Case> cases = {
        {"var free=1;", "_next/static/chunks/a.js", "text/javascript"},
        {"let wide=2;", "_next/static/chunks/b.js", "text/javascript"},
        {"0:[\"free\"]", "app/notes.txt", "text/plain"},
        {"a { mdat: 0 }", "a.css", "text/css"},
        {"\x00\x00\x00\x08wide\x00\x00\x00\x10mdat"sv, "clip", "video/quicktime"},
        {"\x00\x00\x00\x6Cmoov"sv, "clip.js", "video/quicktime"},
        {"\x00\x00\x00\x14"
         "ftypqt  "sv,
         "clip", "video/quicktime"},
    };
    for (const Case& c : cases) EXPECT_EQ(type_of(c.bytes, c.path), c.type) << c.path;
}

// For a .svg path the extension decides before any signature, even for an HTML opening. ".svgz" is
// not ".svg", so its XML prolog gives text/xml.
TEST(ContentType, SvgPathsSkipTheSignatures) {
    EXPECT_EQ(type_of("<?xml version=\"1.0\"?><svg/>", "icon.svg"), "image/svg+xml");
    EXPECT_EQ(type_of("<!DOCTYPE html>", "icon.svg"), "image/svg+xml");
    EXPECT_EQ(type_of("<?xml version=\"1.0\"?><svg/>", "icon.svgz"), "text/xml");
}

}  // namespace
}  // namespace norvel::context
