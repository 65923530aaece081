target_include_directories(listing_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(listing_bench PRIVATE NORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
