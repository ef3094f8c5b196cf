# One list of warnings for our own targets (never for generated protobuf/gRPC code).
set(ZO_WARNINGS
  -Wall -Wextra -Wcast-qual -Wformat-security -Wmissing-declarations -Wnon-virtual-dtor
  -Wpointer-arith -Wundef -Wvla -Wwrite-strings -Wshadow)
if(ZO_WERROR)
  list(APPEND ZO_WARNINGS -Werror)
endif()

# zo_target_warnings(target): applies the project's warning list to a target.
function(zo_target_warnings target)
  target_compile_options(${target} PRIVATE ${ZO_WARNINGS})
endfunction()
