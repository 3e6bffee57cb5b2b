korvane_fuzzer(NAME fuzz_records SOURCE records_fuzz.cpp DEPS korvane_config)
