#pragma once
// The shared steps that turn one failed file-system call into the text the page gets: a prefix
// followed by the system error text ("mkdir failed: File exists (os error 17)").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/file_system.hpp"

namespace norvel::vault {

using platform::SysResult;
using platform::SystemError;

// The prefixes several commands' failures share.
inline constexpr std::string_view MKDIR_FAILED = "mkdir failed: ";
inline constexpr std::string_view CREATE_FAILED = "create failed: ";
inline constexpr std::string_view RENAME_FAILED = "rename failed: ";

// `prefix` followed by the system error text.
std::string failure_text(std::string_view prefix, const SystemError& error);

template <class T>
std::expected<T, std::string> with_prefix(std::string_view prefix, SysResult<T> outcome) {
    if (!outcome) return std::unexpected(failure_text(prefix, outcome.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*outcome);
    }
}

// Whether the path's status can be read, following symbolic links; any failure counts as absent.
bool path_exists(const std::string& path);

// The plain system rename of one owned path onto another: an existing target is replaced.
SysResult<> rename_path(const std::string& from, const std::string& to);

std::expected<void, std::string> move_failed(SysResult<> outcome);
std::expected<void, std::string> rename_failed(SysResult<> outcome);
std::expected<std::uint64_t, std::string> copy_failed(SysResult<std::uint64_t> outcome);

}  // namespace norvel::vault
