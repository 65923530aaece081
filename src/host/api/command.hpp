#pragma once
// A named command of the pages, and the extraction of its arguments from a call.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/app.hpp"
#include "host/api/call.hpp"

namespace norvel::host {

enum class Runs { sync, async };

// Runs the command for one call and gives its answer. Async commands run on a worker thread.
using Handler = Answer (*)(Call& call);

struct Command {
    std::string_view name;
    Runs runs;
    Handler run;
};

// A list-of-bytes argument: a view of the bytes the payload holds as bytes (a list the page sent
// apart from the text), or the numbers of a JSON array. It lives no longer than the call.
class ByteList {
public:
    explicit ByteList(std::span<const std::uint8_t> held) : view_(held) {}
    explicit ByteList(std::vector<std::uint8_t> made) : made_(std::move(made)), view_(made_) {}
    // A moved vector keeps its buffer, so the view moves along; a copy would point at the old one.
    ByteList(ByteList&&) noexcept = default;
    ByteList& operator=(ByteList&&) = delete;

    std::span<const std::uint8_t> span() const { return view_; }
    const std::uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }

private:
    std::vector<std::uint8_t> made_;
    std::span<const std::uint8_t> view_;
};

// The arguments of a command or of a host service's operation. Each getter gives the value or the
// full argument-error text the page receives; an optional argument that is null counts as absent.
class Args {
public:
    explicit Args(const Call& call) : call_(call) {}

    std::expected<std::string, std::string> string(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
    std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> strings(std::string_view key) const;
    std::expected<ByteList, std::string> bytes(std::string_view key) const;
    // A string that names a file or folder: no NUL character inside it.
    std::expected<std::string, std::string> path(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_path(std::string_view key) const;
    std::expected<std::optional<std::vector<std::string>>, std::string> optional_strings(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
    std::expected<std::optional<double>, std::string> optional_number(std::string_view key) const;
    std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view key) const;
    // Any JSON value (null when absent or when the payload is bytes).
    nlohmann::json value(std::string_view key) const;
    std::expected<std::optional<nlohmann::json>, std::string> optional_array(std::string_view key) const;
    std::expected<std::optional<nlohmann::json>, std::string> optional_object(std::string_view key) const;

    // The argument-error text for `key` with `reason`.
    std::string error(std::string_view key, std::string_view reason) const;

private:
    // The value under `key`, null when absent, or the error for a missing key / bytes payload.
    std::expected<const nlohmann::json*, std::string> lookup(std::string_view key, bool required) const;
    // The value under `key` of an optional argument: null when absent or null.
    std::expected<const nlohmann::json*, std::string> present(std::string_view key) const;

    const Call& call_;
};

// The answer of an outcome that is JSON text or an error text.
inline Answer json_answer(std::expected<std::string, std::string> outcome) {
    if (!outcome) return Answer::error(std::move(outcome).error());
    return Answer::json(std::move(*outcome));
}

// Runs `job` on the blocking pool and answers with what it gives: JSON text, or an error text. A
// job the runtime could not run is answered `not_run` followed by the runtime's reason.
template <class F>
Answer json_answer(Call& call, std::string_view not_run, F&& job) {
    std::expected<std::expected<std::string, std::string>, std::string> outcome = call.app->runtime().blocking(
        std::forward<F>(job));
    if (!outcome) return Answer::error(std::string(not_run) + outcome.error());
    return json_answer(std::move(*outcome));
}

// The JSON reader's description of a value's kind, for type errors ("a string", "null", ...).
std::string describe_json(const nlohmann::json& v);

}  // namespace norvel::host

// Takes an argument or returns its argument error as the command's answer.
#define NORVEL_ARG(var, expr)                                                           \
    auto var##_arg = (expr);                                                            \
    if (!var##_arg) return ::norvel::host::Answer::error(std::move(var##_arg).error()); \
    auto var = std::move(*var##_arg)
