target_include_directories(ignore_rule_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(ignore_rule_bench PRIVATE NORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
