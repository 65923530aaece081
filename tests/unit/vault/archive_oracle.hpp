#pragma once
// Outside readers of a zip archive as oracles: Python's zipfile for every field of every entry,
// `unzip -t` for the data and CRCs, `zipinfo` for how Info-ZIP reads modes, times and methods.

#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/git_oracle.hpp"

namespace norvel::test {

// Runs a shell command; its standard output and exit status.
struct ShellResult {
    std::string out;
    int status = -1;
};

inline ShellResult run_shell(const std::string& command) {
    ShellResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

// {"entries": [{"name", "date_time", "mode", "system", "method", "flags", "extra", "content_hex"}...],
//  "zip64": bool (a zip64 end record or locator anywhere), "bad": first corrupt entry or null,
//  "local_differs": names whose local header disagrees with the central directory (readers
//  that go by local headers alone, streaming ones, would read something else)}.
inline std::optional<nlohmann::json> read_archive(const std::string& path) {
    static const char* script = R"PY(
import json, struct, sys, zipfile
path = sys.argv[1]
data = open(path, 'rb').read()
def local_differs(i):
    (sig, version, flags, method, time, date, crc, csize, size, name_len,
     extra_len) = struct.unpack_from('<IHHHHHIIIHH', data, i.header_offset)
    name = data[i.header_offset + 30:i.header_offset + 30 + name_len].decode()
    when = ((date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2)
    return (sig, flags, method, when, crc, csize, size, name, extra_len) != (
        0x04034b50, i.flag_bits, i.compress_type, i.date_time, i.CRC, i.compress_size, i.file_size, i.filename, 0)
with zipfile.ZipFile(path) as z:
    entries = [{
        'name': i.filename, 'date_time': list(i.date_time), 'mode': i.external_attr >> 16,
        'system': i.create_system, 'method': i.compress_type, 'flags': i.flag_bits,
        'extra': i.extra.hex(), 'content_hex': z.read(i).hex(),
    } for i in z.infolist()]
    bad = z.testzip()
    differs = [i.filename for i in z.infolist() if local_differs(i)]
print(json.dumps({'entries': entries, 'zip64': b'PK\x06\x06' in data or b'PK\x06\x07' in data, 'bad': bad,
                  'local_differs': differs}))
)PY";
    auto r = run_shell("python3 -c " + shell_quote(script) + " " + shell_quote(path) + " 2>&1");
    if (r.status != 0) return std::nullopt;
    return nlohmann::json::parse(r.out);
}

inline std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace norvel::test
