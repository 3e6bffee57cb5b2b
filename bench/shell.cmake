add_executable(bench_shell ${CMAKE_CURRENT_LIST_DIR}/shell.cpp)
target_link_libraries(bench_shell PRIVATE korvane_shell korvane_testing benchmark::benchmark_main)
