#pragma once
// Which vault path a notifier report names, if any.

#include <filesystem>
#include <optional>
#include <string>

namespace norvel::watcher {

// The part of `absolute` below `vault` (compared component by component) as "/"-separated
// UTF-8 text; nothing for paths outside the vault, inside any ".norvel4" folder, or ending
// ".ntmp" (the temporary files of atomic writes). The vault folder itself gives "".
std::optional<std::string> event_relative_path(const std::filesystem::path& vault,
                                               const std::filesystem::path& absolute);

}  // namespace norvel::watcher
