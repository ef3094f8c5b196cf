# Start-up: exec to handshake line of the self-contained executable (the dist folder's) and of
# this build's dynamically linked one, side by side, against /bin/echo in the same run.
if(TARGET zo_plugin_exe)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cc)
  target_link_libraries(startup_bench PRIVATE benchmark::benchmark)
  target_compile_definitions(startup_bench PRIVATE
    ZO_STATIC_EXE="${ZO_DIST_DIR}/${ZO_PLUGIN_EXECUTABLE}"
    ZO_DYNAMIC_EXE="$<TARGET_FILE:zo_plugin_exe>")
  add_dependencies(startup_bench zo_plugin_exe)
  zo_target_warnings(startup_bench)
endif()
