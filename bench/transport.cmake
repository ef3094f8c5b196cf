# The data source's transport over a network's round trip: first, following, four-query and
# health-check calls of an in-process instance against the mock service over HTTPS behind a delay
# proxy (20 ms RTT), with the kept transport and with a fresh one per call, in the same run.
if(TARGET zo_plugin AND TARGET zo_mockorva AND TARGET zo_delay_proxy)
  add_executable(transport_bench ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cc)
  target_link_libraries(transport_bench PRIVATE zo_plugin zo_mockorva zo_delay_proxy
                        benchmark::benchmark)
  zo_target_warnings(transport_bench)
endif()
