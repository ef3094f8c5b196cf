# Time cells: parseTimestamp on each kind of cell against an RFC 3339 cell in the same run, the
# shape-indexed pattern search against trying every pattern in order, and a corpus tool that
# measures any file of cells (one JSON string per line).
add_executable(timecell_bench ${CMAKE_CURRENT_LIST_DIR}/timecell_bench.cc)
target_link_libraries(timecell_bench PRIVATE zo_timecell benchmark::benchmark)
zo_target_warnings(timecell_bench)

add_executable(timecell_corpus ${CMAKE_CURRENT_LIST_DIR}/timecell_corpus.cc)
target_link_libraries(timecell_corpus PRIVATE zo_timecell)
zo_target_warnings(timecell_corpus)
