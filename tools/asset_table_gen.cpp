// Build-time generator of an embedded asset table: compresses every file of a front-end folder
// with Brotli and writes
//   NAME.blob        the concatenated streams,
//   NAME.S           assembler that pulls the blob in with .incbin (no giant array literal to compile),
//   NAME.gperf       the keys, and NAME_lookup.inc, gperf's perfect hash over them,
//   NAME.cpp         the AssetTable: entries, script hashes, lookup, and the accessor function,
//   and a depfile listing every file and folder read, so that the build reruns when the folder changes.
//
// usage: asset_table_gen --root DIR --out-dir DIR --name NAME --function NS::NAME --gperf PATH
//                        [--depfile FILE] [--allow-missing] [--quality N]
//                        [--truncate KEY]... [--corrupt KEY]...
// --truncate and --corrupt store a damaged stream for KEY (for tests of the decoder's failure path).

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path root;
    fs::path out_dir;
    std::string name;
    std::string function;
    std::string gperf;
    std::optional<fs::path> depfile;
    bool allow_missing = false;
    int quality = BROTLI_MAX_QUALITY;
    std::set<std::string> truncate;
    std::set<std::string> corrupt;
};

struct File {
    std::string key;  // "/dir/name.ext"
    fs::path path;
    std::string stored;
    std::string script_hash;  // empty unless a script
};

[[noreturn]] void die(const std::string& message) {
    std::cerr << "asset_table_gen: " << message << std::endl;
    std::_Exit(1);  // also from a compression thread: nothing to unwind or flush
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die(std::string(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--root") o.root = value();
        else if (a == "--out-dir") o.out_dir = value();
        else if (a == "--name") o.name = value();
        else if (a == "--function") o.function = value();
        else if (a == "--gperf") o.gperf = value();
        else if (a == "--depfile") o.depfile = fs::path(value());
        else if (a == "--allow-missing") o.allow_missing = true;
        else if (a == "--quality") o.quality = std::atoi(value().c_str());
        else if (a == "--truncate") o.truncate.insert(value());
        else if (a == "--corrupt") o.corrupt.insert(value());
        else die("unknown option " + std::string(a));
    }
    if (o.root.empty() || o.out_dir.empty() || o.name.empty() || o.function.empty() || o.gperf.empty())
        die("--root, --out-dir, --name, --function and --gperf are required");
    for (char c : o.name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) die("--name must be an identifier: " + o.name);
    if (o.quality < BROTLI_MIN_QUALITY || o.quality > BROTLI_MAX_QUALITY) die("--quality must be 0 to 11");
    return o;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        static constexpr std::uint32_t min_for[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) die("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) die("cannot read " + p.string());
    return std::move(s).str();
}

void write_file(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) die("cannot write " + p.string());
}

// Walks the folder: regular files become entries, every folder is remembered for the depfile
// (a folder's time changes when a file is added to it or removed from it).
void collect(const Options& o, std::vector<File>& files, std::vector<fs::path>& folders) {
    std::error_code ec;
    if (!fs::is_directory(o.root, ec)) {
        if (!o.allow_missing) die("front-end folder not found: " + o.root.string());
        std::cerr << "asset_table_gen: warning: front-end folder " << o.root.string()
                  << " does not exist; the table is empty\n";
        fs::path parent = fs::absolute(o.root).parent_path();
        if (fs::is_directory(parent, ec)) folders.push_back(parent);
        return;
    }
    folders.push_back(o.root);
    for (fs::recursive_directory_iterator it(o.root, ec), end; it != end; it.increment(ec)) {
        if (ec) die("cannot list " + o.root.string() + ": " + ec.message());
        const fs::directory_entry& e = *it;
        if (e.is_directory()) {
            folders.push_back(e.path());
            continue;
        }
        if (!e.is_regular_file()) continue;
        std::string rel = e.path().lexically_relative(o.root).generic_string();
        if (!valid_utf8(rel)) die("file name is not valid UTF-8: " + e.path().string());
        files.push_back({"/" + rel, e.path(), {}, {}});
    }
    if (ec) die("cannot list " + o.root.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
}

int window_bits_for(std::size_t size) {
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
    return bits;
}

std::string compress(std::string_view data, int quality) {
    BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!enc) die("out of memory");
    BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
    BrotliEncoderSetParameter(enc, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(window_bits_for(data.size())));
    BrotliEncoderSetParameter(enc, BROTLI_PARAM_SIZE_HINT,
                              static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), 1u << 30)));
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t available_in = data.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t available_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    bool ok = BrotliEncoderCompressStream(enc, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                          &next_out, nullptr) &&
              BrotliEncoderIsFinished(enc);
    BrotliEncoderDestroyInstance(enc);
    if (!ok) die("Brotli compression failed");
    out.resize(out.size() - available_out);
    return out;
}

// Decodes a whole stream; nullopt when the decoder fails or the input ends early.
std::optional<std::string> decompress(std::string_view stored) {
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!dec) die("out of memory");
    std::string out;
    std::size_t available_in = stored.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
    BrotliDecoderResult r;
    do {
        std::uint8_t buf[65536];
        std::size_t available_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(dec, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - available_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(dec);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

// Damages a stream so that decoding it reports an error (not merely different bytes): the first
// byte flip, scanning from the middle, that the decoder refuses.
std::string corrupted(const std::string& stream, const std::string& key) {
    for (std::size_t step = 0; step < stream.size(); ++step) {
        std::size_t i = (stream.size() / 2 + step) % stream.size();
        for (std::uint8_t mask : {0xFF, 0x80, 0x01}) {
            std::string s = stream;
            s[i] = static_cast<char>(s[i] ^ mask);
            if (!decompress(s)) return s;
        }
    }
    die("cannot corrupt the stream of " + key);
}

std::string base64(const unsigned char* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::string script_hash(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr)) die("SHA-256 failed");
    return "'sha256-" + base64(digest, n) + "'";
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

void process(const Options& o, std::vector<File>& files) {
    for (const auto* set : {&o.truncate, &o.corrupt})
        for (const std::string& key : *set)
            if (std::none_of(files.begin(), files.end(), [&](const File& f) { return f.key == key; }))
                die("no file has the key " + key);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            File& f = files[i];
            std::string data = read_file(f.path);
            f.stored = compress(data, o.quality);
            // Every stored stream must give back the file's exact bytes.
            if (decompress(f.stored) != data) die("Brotli round trip failed for " + f.key);
            if (is_script(f.key)) f.script_hash = script_hash(data);
        }
    };
    unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    for (File& f : files) {
        if (o.truncate.contains(f.key)) f.stored.resize(f.stored.size() / 2);
        if (o.corrupt.contains(f.key)) f.stored = corrupted(f.stored, f.key);
    }
}

// A C/C++ string literal for arbitrary bytes (octal escapes cannot run into the next character).
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F || c == '?') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

void run_gperf(const Options& o, const std::vector<File>& files) {
    std::string keywords = "%language=C++\n%struct-type\n%omit-struct-type\n%readonly-tables\n%compare-lengths\n";
    keywords += "%define class-name AssetKeys\n%define lookup-function-name find\n";
    keywords += "struct AssetSlot { const char* name; int index; };\n%%\n";
    for (std::size_t i = 0; i < files.size(); ++i) keywords += literal(files[i].key) + ", " + std::to_string(i) + "\n";
    keywords += "%%\n";
    fs::path input = o.out_dir / (o.name + ".gperf");
    fs::path output = o.out_dir / (o.name + "_lookup.inc");
    write_file(input, keywords);
    std::string out_arg = "--output-file=" + output.string();
    std::vector<std::string> args = {o.gperf, out_arg, input.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, o.gperf.c_str(), nullptr, nullptr, argv.data(), environ) != 0) die("cannot run " + o.gperf);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("gperf failed");
}

std::string symbol_for(const Options& o) { return "norvel_asset_streams_" + o.name; }

void write_assembler(const Options& o, std::size_t total) {
    std::string blob = fs::absolute(o.out_dir / (o.name + ".blob")).string();
    std::string s;
    s += "# Generated by asset_table_gen; do not edit.\n";
    s += "    .section .rodata." + symbol_for(o) + ",\"a\",@progbits\n";
    s += "    .balign 16\n";
    s += "    .globl " + symbol_for(o) + "\n";
    s += "    .type " + symbol_for(o) + ", @object\n";
    s += symbol_for(o) + ":\n";
    if (total > 0) s += "    .incbin " + literal(blob) + "\n";
    s += "    .byte 0\n";  // keeps the symbol non-empty for an empty table
    s += "    .size " + symbol_for(o) + ", . - " + symbol_for(o) + "\n";
    s += "    .section .note.GNU-stack,\"\",@progbits\n";
    write_file(o.out_dir / (o.name + ".S"), s);
}

void write_table(const Options& o, const std::vector<File>& files, std::size_t total) {
    std::size_t split = o.function.rfind("::");
    std::string ns = split == std::string::npos ? "" : o.function.substr(0, split);
    std::string fn = split == std::string::npos ? o.function : o.function.substr(split + 2);
    std::vector<std::string> hashes;
    for (const File& f : files)
        if (!f.script_hash.empty()) hashes.push_back(f.script_hash);
    std::sort(hashes.begin(), hashes.end());

    std::string s;
    s += "// Generated by asset_table_gen from " + o.root.generic_string() + "; do not edit.\n";
    s += "#include <cstdint>\n#include <cstring>\n#include <string_view>\n\n#include \"context/asset_table.hpp\"\n\n";
    s += "extern \"C\" const std::uint8_t " + symbol_for(o) + "[" + std::to_string(total + 1) + "];\n\n";
    s += "namespace {\n\nusing norvel::context::AssetEntry;\nusing norvel::context::AssetTable;\n";
    s += "using namespace std::string_view_literals;\n\n";
    if (files.empty()) {
        s += "const AssetEntry* lookup(std::string_view) { return nullptr; }\n\n";
        s += "constinit const AssetTable TABLE{{}, &lookup, {}, {}};\n\n";
    } else {
        s += "constinit const AssetEntry ENTRIES[] = {\n";
        std::size_t offset = 0;
        for (const File& f : files) {
            s += "    {" + literal(f.key) + "sv, {" + symbol_for(o) + " + " + std::to_string(offset) + ", " +
                 std::to_string(f.stored.size()) + "}},\n";
            offset += f.stored.size();
        }
        s += "};\n\n";
        if (hashes.empty()) {
            s += "constexpr std::span<const std::string_view> SCRIPT_HASHES{};\n\n";
        } else {
            s += "constinit const std::string_view SCRIPT_HASHES[] = {\n";
            for (const std::string& h : hashes) s += "    " + literal(h) + "sv,\n";
            s += "};\n\n";
        }
        s += "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wmissing-field-initializers\"\n";
        s += "#pragma GCC diagnostic ignored \"-Wimplicit-fallthrough\"\n";
        s += "#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n";
        s += "struct AssetSlot {\n    const char* name;\n    int index;\n};\n";
        s += "#include \"" + o.name + "_lookup.inc\"\n#pragma GCC diagnostic pop\n\n";
        s += "// gperf finds the only candidate; the entry's own key decides.\n";
        s += "const AssetEntry* lookup(std::string_view key) {\n";
        s += "    const AssetSlot* slot = AssetKeys::find(key.data(), key.size());\n";
        s += "    if (slot == nullptr) return nullptr;\n";
        s += "    const AssetEntry& entry = ENTRIES[slot->index];\n";
        s += "    return entry.key == key ? &entry : nullptr;\n}\n\n";
        s += "constinit const AssetTable TABLE{ENTRIES, &lookup, SCRIPT_HASHES, {}};\n\n";
    }
    s += "}  // namespace\n\n";
    if (!ns.empty()) s += "namespace " + ns + " {\n";
    s += "const norvel::context::AssetTable& " + fn + "() { return TABLE; }\n";
    if (!ns.empty()) s += "}  // namespace " + ns + "\n";
    write_file(o.out_dir / (o.name + ".cpp"), s);
}

// A path as a depfile names it (Makefile syntax, spaces escaped), or nothing when it holds a
// character the depfile readers do not take; such a file is still covered by its folder's entry,
// which changes when the file is added or removed.
std::optional<std::string> dep_path(const fs::path& p) {
    static constexpr std::string_view plain = "/_.+,~@%=!-";
    std::string out;
    for (char c : fs::absolute(p).lexically_normal().string()) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == ' ') out += '\\';
        else if (!std::isalnum(u) && u < 0x80 && plain.find(c) == std::string_view::npos) return std::nullopt;
        out += c;
    }
    return out;
}

void write_depfile(const Options& o, const std::vector<File>& files, const std::vector<fs::path>& folders) {
    std::string s = *dep_path(o.out_dir / (o.name + ".cpp")) + ":";
    auto add = [&](const fs::path& p) {
        if (auto d = dep_path(p)) s += " \\\n  " + *d;
    };
    for (const fs::path& d : folders) add(d);
    for (const File& f : files) add(f.path);
    s += "\n";
    write_file(*o.depfile, s);
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    std::error_code ec;
    fs::create_directories(o.out_dir, ec);
    if (ec) die("cannot create " + o.out_dir.string() + ": " + ec.message());

    std::vector<File> files;
    std::vector<fs::path> folders;
    collect(o, files, folders);
    process(o, files);

    std::string blob;
    for (const File& f : files) blob += f.stored;
    write_file(o.out_dir / (o.name + ".blob"), blob);
    if (files.empty()) {
        write_file(o.out_dir / (o.name + ".gperf"), "");
        write_file(o.out_dir / (o.name + "_lookup.inc"), "");
    } else {
        run_gperf(o, files);
    }
    write_assembler(o, blob.size());
    write_table(o, files, blob.size());
    if (o.depfile) write_depfile(o, files, folders);
    return 0;
}
