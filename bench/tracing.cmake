# Tracing: what the spans of a call cost on the call path, and what exporting them costs, per
# span, against encoding the same batch alone in the same run.
if(TARGET zo_host_tracing AND TARGET zo_mock_collector)
  add_executable(tracing_bench ${CMAKE_CURRENT_LIST_DIR}/tracing_bench.cc)
  target_link_libraries(tracing_bench PRIVATE zo_host_tracing zo_mock_collector benchmark::benchmark)
  zo_target_warnings(tracing_bench)
endif()
