add_executable(bench_state ${CMAKE_CURRENT_LIST_DIR}/state_bench.cpp)
target_link_libraries(bench_state PRIVATE korvane_config korvane_testing benchmark::benchmark_main)
