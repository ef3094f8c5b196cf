# Cross build for 64-bit ARM Linux on an amd64 Debian machine: Debian's cross compiler
# (g++-aarch64-linux-gnu) and the :arm64 -dev packages installed beside the native ones
# (multi-arch: /usr/lib/aarch64-linux-gnu, /usr/include/aarch64-linux-gnu). Code generators
# (protoc, grpc_cpp_plugin) are the build machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries only from the arm64 side (CMAKE_LIBRARY_ARCHITECTURE makes find_library look in
# /usr/lib/aarch64-linux-gnu); programs from the build machine.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config reads the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Runs the arm64 programs some configure checks build, under user-mode emulation with the
# cross toolchain's loader and C library.
find_program(_zo_qemu qemu-aarch64-static)
if(_zo_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_zo_qemu} -L /usr/aarch64-linux-gnu)
endif()
