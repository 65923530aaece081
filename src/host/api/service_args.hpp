#pragma once
// Argument extraction for the page operations of the host services: the command getters of
// Args plus the kinds those operations take (flags, numbers, JSON objects), with errors worded
// as the command's argument errors are.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/api/command.hpp"

namespace norvel::host {

class ServiceArgs {
public:
    explicit ServiceArgs(const Call& call) : call_(call), args_(call) {}

    std::expected<std::string, std::string> string(std::string_view key) const { return args_.string(key); }
    std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const {
        return args_.optional_string(key);
    }
    // A string that names a file or folder: no NUL character inside it.
    std::expected<std::string, std::string> path(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_path(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> strings(std::string_view key) const {
        return args_.strings(key);
    }
    std::expected<std::optional<std::vector<std::string>>, std::string> optional_strings(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
    std::expected<std::optional<double>, std::string> optional_number(std::string_view key) const;
    std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view key) const;
    // Any JSON value (null when absent).
    nlohmann::json value(std::string_view key) const;
    std::expected<std::optional<nlohmann::json>, std::string> optional_array(std::string_view key) const;
    std::expected<std::optional<nlohmann::json>, std::string> optional_object(std::string_view key) const;

    // The argument-error text for `key` with `reason`.
    std::string error(std::string_view key, std::string_view reason) const;

private:
    // The value under `key`, or null when absent or the payload is not a JSON object; the error
    // for a bytes payload.
    std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;

    const Call& call_;
    Args args_;
};

// The answer to an allowed operation that nothing on this desktop carries out.
std::string not_supported_text(std::string_view command);

}  // namespace norvel::host
