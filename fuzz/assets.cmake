korvane_fuzzer(NAME fuzz_assets SOURCE assets.cpp DEPS korvane_context)
