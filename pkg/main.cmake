# The plug-in executable, named as Grafana looks for it: <executable>_linux_<arch>.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_zo_arch arm64)
else()
  set(_zo_arch amd64)
endif()
set(ZO_PLUGIN_EXECUTABLE gpx_zavorva_dsapp_datasource_linux_${_zo_arch} CACHE INTERNAL "The plug-in executable's file name")
add_executable(zo_plugin_exe ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
set_target_properties(zo_plugin_exe PROPERTIES OUTPUT_NAME ${ZO_PLUGIN_EXECUTABLE})
target_link_libraries(zo_plugin_exe PRIVATE zo_plugin zo_host)
zo_target_warnings(zo_plugin_exe)

# The self-contained executable as it ships (scripts/dist.sh copies it into the plug-in folder):
# stripped, with its debug information in <name>.debug beside it, found through the build id or
# the debug link it carries. The link map names every archive member linked (the package's
# notices are gathered from it).
if(ZO_STATIC)
  set(_zo_out ${CMAKE_CURRENT_BINARY_DIR}/shipped)
  set(_zo_exe ${_zo_out}/${ZO_PLUGIN_EXECUTABLE})
  target_link_options(zo_plugin_exe PRIVATE
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${ZO_PLUGIN_EXECUTABLE}.map)
  add_custom_command(
    OUTPUT ${_zo_exe} ${_zo_exe}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_zo_out}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib
            $<TARGET_FILE:zo_plugin_exe> ${_zo_exe}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_zo_exe}.debug
            $<TARGET_FILE:zo_plugin_exe> ${_zo_exe}
    DEPENDS zo_plugin_exe
    COMMENT "stripping ${ZO_PLUGIN_EXECUTABLE}"
    VERBATIM)
  add_custom_target(zo_plugin_shipped ALL DEPENDS ${_zo_exe} ${_zo_exe}.debug)
endif()
