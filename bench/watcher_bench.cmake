# The latency figure runs a real watch against the display-less fake host of the tests.
target_include_directories(watcher_bench PRIVATE ${CMAKE_SOURCE_DIR})
