target_include_directories(git_status_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(git_status_bench PRIVATE NORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
