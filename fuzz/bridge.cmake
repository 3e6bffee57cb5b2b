korvane_fuzzer(NAME fuzz_bridge SOURCE ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp DEPS korvane_shell korvane_testing)
