# The plug-in executable and the plug-in folder Grafana loads (target `dist`).
set(ZO_PLUGIN_EXECUTABLE gpx_zavorva_dsapp_datasource_linux_amd64 CACHE INTERNAL "The plug-in executable's file name")
add_executable(zo_plugin_exe ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
set_target_properties(zo_plugin_exe PROPERTIES OUTPUT_NAME ${ZO_PLUGIN_EXECUTABLE})
target_link_libraries(zo_plugin_exe PRIVATE zo_plugin zo_host)
zo_target_warnings(zo_plugin_exe)

# dist/zavorva-dsapp-datasource/: plugin.json, the executable, img/ and (when the frontend
# provides its build script) module.js.
set(_zo_frontend_script ${PROJECT_SOURCE_DIR}/scripts/build-frontend.sh)
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZO_DIST_DIR}/img
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/plugin.json ${ZO_DIST_DIR}/plugin.json
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zo_plugin_exe> ${ZO_DIST_DIR}/${ZO_PLUGIN_EXECUTABLE}
  COMMAND sh -c "if [ -f '${_zo_frontend_script}' ]; then bash '${_zo_frontend_script}' '${ZO_DIST_DIR}'; fi"
  COMMAND ${CMAKE_COMMAND} -E echo "plug-in folder: ${ZO_DIST_DIR}"
  DEPENDS zo_plugin_exe ${CMAKE_CURRENT_SOURCE_DIR}/plugin.json
  VERBATIM)
