# Host layer: log line formatting and resource reply encoding against plain string building.
if(TARGET zo_host AND TARGET zo_plugin)
  add_executable(host_bench ${CMAKE_CURRENT_LIST_DIR}/host_bench.cc)
  target_link_libraries(host_bench PRIVATE zo_host zo_plugin benchmark::benchmark)
  zo_target_warnings(host_bench)
endif()
