target_include_directories(search_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(search_bench PRIVATE NORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
