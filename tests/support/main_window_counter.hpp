#pragma once
// MAIN_WINDOW_COUNTER is one atomic for the whole process, as in the program, so tests that open
// main windows share it. A test that counts on the labels it gets ("main-1", "main-2", ...)
// starts the count afresh through this one helper.

#include "shell/windows.hpp"

namespace norvel::test {

inline void reset_main_window_counter() { shell::MAIN_WINDOW_COUNTER.store(0); }

}  // namespace norvel::test
