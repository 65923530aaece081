#pragma once
// Records written straight into the answer's text: an object's "key":value pairs in the order
// they are given, with the commas between them, and arrays of items. Keys are the program's own
// and go in as written; every string value is escaped.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_text.hpp"

namespace norvel::platform {

// Appends `items` as a JSON array, each item written by `write(out, item)`.
template <class Items, class Write>
void append_json_array(std::string& out, const Items& items, Write write) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.push_back(',');
        first = false;
        write(out, item);
    }
    out.push_back(']');
}

// Appends a JSON array of strings.
template <class Strings>
void append_json_strings(std::string& out, const Strings& strings) {
    append_json_array(out, strings, [](std::string& o, std::string_view s) { append_json_string(o, s); });
}

// One JSON object: opened by the constructor, closed by `close`.
class JsonRecord {
public:
    explicit JsonRecord(std::string& out) : out_(out) { out_.push_back('{'); }

    JsonRecord& string(std::string_view key, std::string_view value) {
        name(key);
        append_json_string(out_, value);
        return *this;
    }
    JsonRecord& number(std::string_view key, std::uint64_t value) {
        name(key);
        append_json_uint(out_, value);
        return *this;
    }
    JsonRecord& boolean(std::string_view key, bool value) {
        name(key);
        out_.append(value ? "true" : "false");
        return *this;
    }
    JsonRecord& null(std::string_view key) {
        name(key);
        out_.append("null");
        return *this;
    }
    template <class Items, class Write>
    JsonRecord& array(std::string_view key, const Items& items, Write write) {
        name(key);
        append_json_array(out_, items, write);
        return *this;
    }
    template <class Strings>
    JsonRecord& strings(std::string_view key, const Strings& values) {
        name(key);
        append_json_strings(out_, values);
        return *this;
    }
    void close() { out_.push_back('}'); }

private:
    void name(std::string_view key) {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(key);
        out_.append("\":");
    }

    std::string& out_;
    bool first_ = true;
};

}  // namespace norvel::platform
