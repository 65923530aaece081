/*
 * Implements the ServiceArgs getters on top of Args and the call's JSON payload. Plain strings go
 * through Args, and the path getters add a NUL check. The optional getters look the key up with
 * find, give an empty optional when the key is absent or null, and check the value's kind
 * otherwise. Every error names the key and the command through error().
 */
#include "host/api/service_args.hpp"

#include <fmt/format.h>

namespace norvel::host {

namespace {

// The result reads "invalid type: <the value as describe_json puts it>, expected a boolean" for
// the boolean getter.
std::string mismatch(const nlohmann::json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

}  // namespace

std::string ServiceArgs::error(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, reason);
}

// There are three outcomes: an error for a bytes payload, a null pointer for a missing key or JSON
// null, or a pointer into the call's payload that is valid as long as the call is.
std::expected<const nlohmann::json*, std::string> ServiceArgs::find(std::string_view key) const {
    const nlohmann::json* body = call_.payload.json();
    if (!body) {
        return std::unexpected(error(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             call_.name, key)));
    }
    // A JSON body that is not an object, such as an array or a number, is read as having no keys,
    // so each optional getter gives an empty optional rather than an error.
    if (!body->is_object()) return nullptr;
    auto it = body->find(key);
    // An explicit JSON null counts the same as a missing key.
    if (it == body->end() || it->is_null()) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> ServiceArgs::path(std::string_view key) const {
    // An Args error passes through unchanged; only a string that was found is checked for NUL.
    auto v = args_.string(key);
    if (v && v->find('\0') != std::string::npos)
        return std::unexpected(error(key, "a path may not hold a NUL character"));
    return v;
}

std::expected<std::optional<std::string>, std::string> ServiceArgs::optional_path(std::string_view key) const {
    auto v = args_.optional_string(key);
    if (v && *v && (*v)->find('\0') != std::string::npos)
        return std::unexpected(error(key, "a path may not hold a NUL character"));
    return v;
}

std::expected<std::optional<std::vector<std::string>>, std::string> ServiceArgs::optional_strings(
    std::string_view key) const {
    // find runs first so that a missing key gives an empty optional here; a present value is then
    // read again through Args::strings, which applies its own checks.
    auto v = find(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<std::vector<std::string>>{};
    return args_.strings(key);
}

std::expected<std::optional<bool>, std::string> ServiceArgs::optional_bool(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<bool>{};
    if (!(*v)->is_boolean()) return std::unexpected(error(key, mismatch(**v, "a boolean")));
    return (*v)->get<bool>();
}

std::expected<std::optional<double>, std::string> ServiceArgs::optional_number(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<double>{};
    if (!(*v)->is_number()) return std::unexpected(error(key, mismatch(**v, "a number")));
    // Integer values are accepted and converted, so 3 reads as 3.0.
    return (*v)->get<double>();
}

std::expected<std::optional<std::int64_t>, std::string> ServiceArgs::optional_integer(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<std::int64_t>{};
    if ((*v)->is_number_integer()) return (*v)->get<std::int64_t>();
    if ((*v)->is_number_unsigned() && (*v)->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>((*v)->get<std::uint64_t>());
    // Floating-point values are refused, even whole ones such as 3.0.
    return std::unexpected(error(key, mismatch(**v, "an integer")));
}

// There is no error path: a bytes payload, a missing key and a JSON null all give JSON null.
nlohmann::json ServiceArgs::value(std::string_view key) const {
    auto v = find(key);
    return v && *v ? **v : nlohmann::json();
}

std::expected<std::optional<nlohmann::json>, std::string> ServiceArgs::optional_array(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<nlohmann::json>{};
    // The array is copied into the result, so it does not depend on the call's payload.
    if (!(*v)->is_array()) return std::unexpected(error(key, mismatch(**v, "a sequence")));
    return **v;
}

std::expected<std::optional<nlohmann::json>, std::string> ServiceArgs::optional_object(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return std::optional<nlohmann::json>{};
    if (!(*v)->is_object()) return std::unexpected(error(key, mismatch(**v, "a map")));
    return **v;
}

// For example, "dialog.save is not supported on this desktop".
std::string not_supported_text(std::string_view command) {
    return fmt::format("{} is not supported on this desktop", command);
}

}  // namespace norvel::host
