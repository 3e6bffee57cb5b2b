korvane_fuzzer(NAME fuzz_plist_xml SOURCE ${CMAKE_CURRENT_LIST_DIR}/plist_xml_fuzz.cpp DEPS korvane_platform PkgConfig::PLIST)
