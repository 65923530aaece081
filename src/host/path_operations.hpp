#pragma once
// The path service of the pages: the program's folders and the usual path arithmetic on POSIX
// paths ("/" separators), done as text, without touching the file system.
//
//   path.resolve_directory {directory, path?}  directory: "home", "temp", "config", "cache", "data",
//                          "appConfig", "appCache", "appData", "appLocalData", "resource"
//   path.resolve {paths}, path.join {paths}, path.normalize {path}, path.dirname {path},
//   path.basename {path, ext?}, path.extname {path}, path.is_absolute {path}

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/app.hpp"
#include "host/api/services.hpp"

namespace norvel::host {

std::unique_ptr<ServiceOperations> make_path_operations(App& app);

// "." and ".." resolved and repeated "/" collapsed; a trailing "/" is kept; "" becomes ".".
std::string normalize_path(std::string_view path);
// The parts joined with "/" and normalized; no parts (or only empty ones) give ".".
std::string join_paths(const std::vector<std::string>& parts);
std::string path_dirname(std::string_view path);
std::string path_basename(std::string_view path, std::string_view ext = {});
std::string path_extname(std::string_view path);

}  // namespace norvel::host
