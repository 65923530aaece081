#pragma once
// How the vault's commands answer a result: the JSON text made of its value, or its error text.

#include <expected>
#include <string>
#include <utility>

#include "host/api/command.hpp"
#include "platform/json_text.hpp"

namespace norvel::vault {

// `json(value)` gives the JSON text of a result's value.
template <class T, class Json>
host::Answer answer_json(std::expected<T, std::string> result, Json json) {
    if (!result) return host::Answer::error(std::move(result).error());
    return host::Answer::json(json(*result));
}

// A text result (a path, a name), answered as a JSON string.
inline host::Answer string_answer(std::expected<std::string, std::string> result) {
    return answer_json(std::move(result), [](const std::string& text) { return platform::json_string(text); });
}

}  // namespace norvel::vault
