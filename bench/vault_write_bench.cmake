# The benchmark calls the command through the real dispatcher on the tests' fake host.
target_include_directories(vault_write_bench PRIVATE ${CMAKE_SOURCE_DIR})
