# The self-contained plug-in executable (ZO_STATIC=ON): linked with -static, glibc included, so
# it needs no shared library on the host. Only the executable is built in such a tree.
#
# The targets the project links (gRPC::grpc++, protobuf::libprotobuf, CURL::libcurl,
# OpenSSL::Crypto, PkgConfig::LZ4, simdjson::simdjson) are defined here as header-only
# interfaces, and every static archive goes once, as one group, at the end of the link line:
# the archives depend on each other in circles (gRPC, Abseil, OpenSSL), which a group resolves
# whatever order CMake would give their targets.
#
# ZO_DEPS_PREFIX holds libcurl and simdjson built from Debian's sources (scripts/build-deps.sh);
# the rest are Debian's static archives (the :arm64 ones when cross-building, see
# cmake/aarch64-linux-gnu.cmake).
set(ZO_DEPS_PREFIX "" CACHE PATH "libcurl and simdjson built by scripts/build-deps.sh")
if(NOT EXISTS "${ZO_DEPS_PREFIX}/lib/libcurl.a" OR NOT EXISTS "${ZO_DEPS_PREFIX}/lib/libsimdjson.a")
  message(FATAL_ERROR "ZO_STATIC needs ZO_DEPS_PREFIX with lib/libcurl.a and lib/libsimdjson.a "
                      "(scripts/build-deps.sh <arch> builds them)")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Code generators run on the build machine.
find_program(ZO_PROTOC protoc REQUIRED)
find_program(ZO_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
add_executable(protobuf::protoc IMPORTED GLOBAL)
set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION ${ZO_PROTOC})
add_executable(gRPC::grpc_cpp_plugin IMPORTED GLOBAL)
set_target_properties(gRPC::grpc_cpp_plugin PROPERTIES IMPORTED_LOCATION ${ZO_GRPC_CPP_PLUGIN})

foreach(t gRPC::grpc++ protobuf::libprotobuf OpenSSL::Crypto OpenSSL::SSL PkgConfig::LZ4)
  add_library(${t} INTERFACE IMPORTED GLOBAL)
endforeach()
add_library(CURL::libcurl INTERFACE IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ZO_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
add_library(simdjson::simdjson INTERFACE IMPORTED GLOBAL)
set_target_properties(simdjson::simdjson PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ZO_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS SIMDJSON_THREADS_ENABLED=1)

# Every archive, from pkg-config's static view of Debian's libraries.
execute_process(
  COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs grpc++ protobuf openssl zlib liblz4
  OUTPUT_VARIABLE _zo_static_libs OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _zo_pc_rc)
if(NOT _zo_pc_rc EQUAL 0)
  message(FATAL_ERROR "pkg-config found no static libraries for gRPC, protobuf, OpenSSL, zlib "
                      "or LZ4 (scripts/install-deps.sh installs them)")
endif()
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-Wl,--start-group ${ZO_DEPS_PREFIX}/lib/libcurl.a ${ZO_DEPS_PREFIX}/lib/libsimdjson.a ${_zo_static_libs} -Wl,--end-group")

# A non-PIE static executable; unused sections are dropped.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-static -Wl,--gc-sections -Wl,--build-id=sha1)
