korvane_fuzzer(NAME fuzz_plist SOURCE plist_fuzz.cpp DEPS korvane_platform korvane_util)
