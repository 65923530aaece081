#pragma once
// Running a helper program a test needs (openssl, minisign) to its end; any failure ends the test
// (the programs come with the project's setup).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace norvel::test {

inline void run_program(std::string program, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    auto r = platform::run_to_end(spec);
    ASSERT_TRUE(r) << spec.program << ": " << r.error().text;
    ASSERT_TRUE(r->termination.success()) << spec.program << ": " << r->err;
}

}  // namespace norvel::test
