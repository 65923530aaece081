#pragma once
// The JSON values the pages' core services answer with.

#include <nlohmann/json.hpp>

#include "host/api/call.hpp"
#include "platform/json_text.hpp"

namespace norvel::host::gtk {

// A JSON value as the answer.
inline Answer value_answer(const nlohmann::json& value) { return Answer::json(platform::json_dump(value)); }

inline nlohmann::json point(int x, int y) { return {{"x", x}, {"y", y}}; }
inline nlohmann::json size(int width, int height) { return {{"width", width}, {"height", height}}; }

}  // namespace norvel::host::gtk
