#pragma once
// Running a program that shares this program's standard input, output and error, environment and
// working folder, and waiting for it to end. For launchers such as "xdg-open", whose own children
// keep the inherited streams open long after the launcher has ended: the runner of process.hpp
// would wait for those pipes to close, this one waits only for the launcher.

#include <expected>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace norvel::platform {

// A name without "/" is looked up in PATH. The error is a start failure ("No such file or
// directory (os error 2)") or a failed wait.
std::expected<Termination, ProcessError> run_attached(const std::string& program, const std::vector<std::string>& args);

}  // namespace norvel::platform
