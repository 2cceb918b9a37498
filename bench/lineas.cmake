# The line splitter's benchmark: linear in the bytes of an unterminated line.
add_executable(bench_lineas ${CMAKE_CURRENT_LIST_DIR}/lineas_bench.cpp)
target_link_libraries(bench_lineas PRIVATE tolvenar_procesos benchmark::benchmark benchmark::benchmark_main)
