# Frame encoding: Arrow IPC bytes of a 100,000-row frame against memcpy of the same size.
add_executable(frames_bench ${CMAKE_CURRENT_LIST_DIR}/frames_bench.cc)
target_link_libraries(frames_bench PRIVATE zo_host_data benchmark::benchmark)
zo_target_warnings(frames_bench)
