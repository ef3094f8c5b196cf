# One panel query end to end: a host client's QueryData over gRPC, the plug-in process, its HTTP
# search against the mock service on loopback, 1,000 to 100,000 rows of 10 columns in table and
# time-series format; against parsing the same answer body alone with simdjson in the same run.
if(TARGET zo_testhost AND TARGET zo_mockorva AND TARGET zo_plugin_exe)
  add_executable(query_bench ${CMAKE_CURRENT_LIST_DIR}/query_bench.cc)
  target_link_libraries(query_bench PRIVATE zo_testhost zo_mockorva zo_mock_collector simdjson::simdjson
                        benchmark::benchmark)
  target_compile_definitions(query_bench PRIVATE ZO_PLUGIN_EXE="$<TARGET_FILE:zo_plugin_exe>")
  add_dependencies(query_bench zo_plugin_exe)
  zo_target_warnings(query_bench)
endif()
