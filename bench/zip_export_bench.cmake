target_include_directories(zip_export_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(zip_export_bench PRIVATE NORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
