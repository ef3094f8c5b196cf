# Log shipping: 1,000,000 small logs through one shipping worker to the mock intake (LZ4), against
# protobuf encoding plus LZ4 compression of the same batches alone, in the same run.
if(TARGET zo_orva_shipping AND TARGET zo_mockorva)
  add_executable(shipping_bench ${CMAKE_CURRENT_LIST_DIR}/shipping_bench.cc)
  target_link_libraries(shipping_bench PRIVATE zo_orva_shipping zo_mockorva benchmark::benchmark)
  zo_target_warnings(shipping_bench)
endif()
