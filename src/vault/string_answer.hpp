#pragma once
// A command's text result (a path, a name), answered as a JSON string.

#include <expected>
#include <string>

#include "host/api/command.hpp"
#include "platform/json_text.hpp"

namespace norvel::vault {

inline host::Answer string_answer(const std::expected<std::string, std::string>& result) {
    if (!result) return host::Answer::error(result.error());
    return host::json_answer(platform::json_string(*result));
}

}  // namespace norvel::vault
