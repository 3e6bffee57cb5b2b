add_executable(bench_inventory ${CMAKE_CURRENT_LIST_DIR}/inventory_bench.cpp)
target_link_libraries(bench_inventory PRIVATE korvane_inventory PkgConfig::PLIST benchmark::benchmark)
