# Orva client library: decoding a 100,000-row log search answer (into records, and through the
# record visitor) against one bare on-demand pass over the same body; SigV4 signing of a request
# against hashing its body once.
add_executable(sdk_bench ${CMAKE_CURRENT_LIST_DIR}/sdk_bench.cc)
target_link_libraries(sdk_bench PRIVATE zo_orva_core benchmark::benchmark)
zo_target_warnings(sdk_bench)
