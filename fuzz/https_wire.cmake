korvane_fuzzer(NAME fuzz_https_wire SOURCE ${CMAKE_CURRENT_LIST_DIR}/https_wire_fuzz.cpp DEPS korvane_telemetry)
