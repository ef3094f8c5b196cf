# Load through the real protocol: the plug-in process under the test host against two mock
# services; throughput and latency at concurrency 1, 4 and 16, then the full 10,000 calls at 16.
if(TARGET zo_load AND TARGET zo_plugin_exe)
  add_executable(load_bench ${CMAKE_CURRENT_LIST_DIR}/load_bench.cc)
  target_link_libraries(load_bench PRIVATE zo_load benchmark::benchmark)
  target_compile_definitions(load_bench PRIVATE ZO_PLUGIN_EXE="$<TARGET_FILE:zo_plugin_exe>")
  add_dependencies(load_bench zo_plugin_exe)
  zo_target_warnings(load_bench)
endif()
