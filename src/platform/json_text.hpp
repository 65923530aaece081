#pragma once
// JSON string and number literals written straight into text; json_record.hpp builds the
// program's records from them.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace norvel::platform {

// Appends `s` as a JSON string literal; invalid UTF-8 sequences become U+FFFD.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);
void append_json_uint(std::string& out, std::uint64_t v);

// A JSON value's compact text, invalid UTF-8 in its strings written as U+FFFD.
std::string json_dump(const nlohmann::json& value);

}  // namespace norvel::platform
