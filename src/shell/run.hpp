#pragma once

namespace norvel::shell {

// The application entry: assembles the shell, builds the context and runs the event loop.
[[noreturn]] void run();

}  // namespace norvel::shell
