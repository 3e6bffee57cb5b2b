add_executable(bench_assets ${CMAKE_CURRENT_LIST_DIR}/assets.cpp)
target_link_libraries(bench_assets PRIVATE korvane_context benchmark::benchmark_main)
