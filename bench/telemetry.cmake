add_executable(bench_telemetry ${CMAKE_CURRENT_LIST_DIR}/telemetry_bench.cpp)
target_link_libraries(bench_telemetry PRIVATE korvane_telemetry benchmark::benchmark_main)
target_compile_definitions(bench_telemetry PRIVATE KORVANE_BENCH_HTTPS_HELPER="$<TARGET_FILE:korvane-https>")
add_dependencies(bench_telemetry korvane-https)
