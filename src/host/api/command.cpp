/*
 * Reads typed command arguments out of a call's JSON payload and turns every failure into the full
 * argument-error text the page receives. Each getter first finds its value through lookup, which
 * refuses a bytes payload and a missing required key, or through present, which also counts an
 * explicit null as absent. It then checks the JSON type and converts. All errors are shaped by
 * Args::error, which names the key and the call's name, and type errors by describe_json, so a
 * wrong argument reads alike whichever getter caught it. Lists of bytes are accepted both as a
 * binary value and as an array of numbers.
 */
#include "host/api/command.hpp"

#include <fmt/format.h>

namespace norvel::host {

// A string is shown through dump, so its quotes and escapes appear, e.g. string "a\"b". Arrays and
// binary values both read "sequence", since a binary value stands for a list of bytes the page
// sent apart from the text.
std::string describe_json(const nlohmann::json& v) {
    using t = nlohmann::json::value_t;
    switch (v.type()) {
        case t::null: return "null";
        case t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case t::string: return fmt::format("string {}", v.dump());
        case t::array:
        case t::binary: return "sequence";
        case t::object: return "map";
        default: return "value";
    }
}

// For example, key `path`, command `open` and reason "missing" give "invalid args `path` for
// command `open`: missing".
std::string Args::error(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, reason);
}

// A JSON body that is not an object, such as an array or a bare number, has no keys, so every key
// counts as absent: required ones fail and optional ones give null. A bytes payload fails even for
// optional keys, since no key can be read from raw bytes.
std::expected<const nlohmann::json*, std::string> Args::lookup(std::string_view key, bool required) const {
    const nlohmann::json* body = call_.payload.json();
    if (!body) {
        return std::unexpected(
            error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                   call_.name, key)));
    }
    if (body->is_object()) {
        auto it = body->find(key);
        if (it != body->end()) return &*it;
    }
    if (required)
        return std::unexpected(error(key, fmt::format("command {} missing required key {}", call_.name, key)));
    return nullptr;
}

namespace {
// Gives text such as "invalid type: integer `5`, expected a string".
std::string mismatch(const nlohmann::json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}
}  // namespace

std::expected<std::string, std::string> Args::string(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(std::move(v).error());
    if (!(*v)->is_string()) return std::unexpected(error(key, mismatch(**v, "a string")));
    return (*v)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_string(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return std::unexpected(std::move(v).error());
    // A missing key and an explicit null both give an empty optional; only a value of another type
    // is an error.
    if (!*v || (*v)->is_null()) return std::optional<std::string>{};
    if (!(*v)->is_string()) return std::unexpected(error(key, mismatch(**v, "a string")));
    return (*v)->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> Args::optional_u64(std::string_view key) const {
    auto v = lookup(key, false);
    if (!v) return std::unexpected(std::move(v).error());
    const nlohmann::json* j = *v;
    if (!j || j->is_null()) return std::optional<std::uint64_t>{};
    // Non-negative integers pass whether they are stored as unsigned or signed. A negative one,
    // e.g. -3, fails as "invalid value: integer `-3`, expected u64", while a float or a string
    // fails as an invalid type.
    if (j->is_number_unsigned()) return j->get<std::uint64_t>();
    if (j->is_number_integer() && j->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(j->get<std::int64_t>());
    if (j->is_number_integer()) {
        return std::unexpected(error(key, fmt::format("invalid value: {}, expected u64", describe_json(*j))));
    }
    return std::unexpected(error(key, mismatch(*j, "u64")));
}

std::expected<std::vector<std::string>, std::string> Args::strings(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(std::move(v).error());
    // Every element of a binary list is a byte number, never a string. So a non-empty list fails
    // on its first element, e.g. 7 gives "invalid type: integer `7`, expected a string", and an
    // empty one is a valid empty list.
    if ((*v)->is_binary()) {
        // A list of bytes: its first number is what is not a string.
        const auto& list = (*v)->get_binary();
        if (list.empty()) return std::vector<std::string>{};
        return std::unexpected(error(key, mismatch(nlohmann::json(list.front()), "a string")));
    }
    if (!(*v)->is_array()) return std::unexpected(error(key, mismatch(**v, "a sequence")));
    std::vector<std::string> out;
    out.reserve((*v)->size());
    // The first non-string element ends the loop with an error; no partial list is returned.
    for (const auto& item : **v) {
        if (!item.is_string()) return std::unexpected(error(key, mismatch(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<ByteList, std::string> Args::bytes(std::string_view key) const {
    auto v = lookup(key, true);
    if (!v) return std::unexpected(std::move(v).error());
    // The binary value is viewed in place, not copied, so this ByteList points into the call's
    // payload and must not outlive the call.
    if ((*v)->is_binary()) return ByteList(std::span<const std::uint8_t>((*v)->get_binary()));
    if (!(*v)->is_array()) return std::unexpected(error(key, mismatch(**v, "a sequence")));
    std::vector<std::uint8_t> out;
    out.reserve((*v)->size());
    for (const auto& item : **v) {
        // Each element must be an integer from 0 to 255. An out-of-range integer, e.g. 300 or -1,
        // fails as "invalid value: integer `300`, expected u8", and a float or a string fails as
        // an invalid type.
        if (item.is_number_unsigned()
                ? item.get<std::uint64_t>() <= 255
                : item.is_number_integer() && item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= 255) {
            out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
        } else if (item.is_number_integer()) {
            return std::unexpected(error(key, fmt::format("invalid value: {}, expected u8", describe_json(item))));
        } else {
            return std::unexpected(error(key, mismatch(item, "u8")));
        }
    }
    // The built vector is owned by the ByteList, whose view follows it when the ByteList is moved.
    return ByteList(std::move(out));
}

std::expected<const nlohmann::json*, std::string> Args::present(std::string_view key) const {
    auto v = lookup(key, false);
    // Turns a present null into absent, while errors such as a bytes payload pass through, so the
    // optional getters below treat null and missing alike.
    if (v && *v && (*v)->is_null()) return nullptr;
    return v;
}

std::expected<std::string, std::string> Args::path(std::string_view key) const {
    // The string check runs first, so a missing or non-string key gives its own error; only a
    // well-formed string is scanned for NUL.
    auto v = string(key);
    if (v && v->find('\0') != std::string::npos)
        return std::unexpected(error(key, "a path may not hold a NUL character"));
    return v;
}

std::expected<std::optional<std::string>, std::string> Args::optional_path(std::string_view key) const {
    auto v = optional_string(key);
    if (v && *v && (*v)->find('\0') != std::string::npos)
        return std::unexpected(error(key, "a path may not hold a NUL character"));
    return v;
}

std::expected<std::optional<std::vector<std::string>>, std::string> Args::optional_strings(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<std::vector<std::string>>{};
    // present only tells absent or null apart from given; strings then looks the key up again as
    // required, which now succeeds.
    return strings(key);
}

std::expected<std::optional<bool>, std::string> Args::optional_bool(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<bool>{};
    if (!(*v)->is_boolean()) return std::unexpected(error(key, mismatch(**v, "a boolean")));
    return (*v)->get<bool>();
}

std::expected<std::optional<double>, std::string> Args::optional_number(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<double>{};
    if (!(*v)->is_number()) return std::unexpected(error(key, mismatch(**v, "a number")));
    // Any JSON number, integer or floating point, is converted to double.
    return (*v)->get<double>();
}

std::expected<std::optional<std::int64_t>, std::string> Args::optional_integer(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<std::int64_t>{};
    // Floats are refused here even when whole, e.g. 2.5 gives "invalid type: floating point `2.5`,
    // expected an integer".
    if ((*v)->is_number_integer()) return (*v)->get<std::int64_t>();
    if ((*v)->is_number_unsigned() && (*v)->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>((*v)->get<std::uint64_t>());
    return std::unexpected(error(key, mismatch(**v, "an integer")));
}

nlohmann::json Args::value(std::string_view key) const {
    auto v = present(key);
    // The value is copied out. An absent key, a null and a bytes-payload error all give null, and
    // the error text is dropped.
    return v && *v ? **v : nlohmann::json();
}

std::expected<std::optional<nlohmann::json>, std::string> Args::optional_array(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<nlohmann::json>{};
    if (!(*v)->is_array()) return std::unexpected(error(key, mismatch(**v, "a sequence")));
    // The array is copied out of the payload into the optional.
    return **v;
}

std::expected<std::optional<nlohmann::json>, std::string> Args::optional_object(std::string_view key) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<nlohmann::json>{};
    if (!(*v)->is_object()) return std::unexpected(error(key, mismatch(**v, "a map")));
    return **v;
}

}  // namespace norvel::host
