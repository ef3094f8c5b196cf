# Frame builders: 100,000 log rows of 10 columns through the table, time-series and categorical
# builders, against one plain pass over every cell of the same rows.
add_executable(builders_bench ${CMAKE_CURRENT_LIST_DIR}/builders_bench.cc)
target_link_libraries(builders_bench PRIVATE zo_frames benchmark::benchmark)
zo_target_warnings(builders_bench)
