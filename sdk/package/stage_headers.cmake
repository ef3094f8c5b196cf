# cmake -DMANIFEST=<file> -DOUT=<folder> -P stage_headers.cmake
#
# Copies the public headers listed in MANIFEST (lines "<include name>|<file>|<installed path>")
# to OUT/<installed path>, with every quoted include rewritten from the name the tree uses to
# the installed path, and the path comment on the first line likewise. A quoted include of a
# header that is not listed, or an angle-bracket include of one of the tree's folders, fails:
# an installed header may include only installed headers and the dependencies' own.
cmake_minimum_required(VERSION 3.25)
if(NOT MANIFEST OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=<file> -DOUT=<folder> -P stage_headers.cmake")
endif()

file(STRINGS ${MANIFEST} _entries)
set(_keys "")
foreach(_e IN LISTS _entries)
  string(REPLACE "|" ";" _parts "${_e}")
  list(GET _parts 0 _key)
  list(GET _parts 2 _dest)
  list(APPEND _keys "${_key}")
  set("_dest_of_${_key}" "${_dest}")
endforeach()

file(REMOVE_RECURSE ${OUT})
foreach(_e IN LISTS _entries)
  string(REPLACE "|" ";" _parts "${_e}")
  list(GET _parts 0 _key)
  list(GET _parts 1 _file)
  list(GET _parts 2 _dest)
  file(READ ${_file} _text)

  string(REGEX MATCHALL "#include \"[^\"]+\"" _includes "${_text}")
  foreach(_inc IN LISTS _includes)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" _name "${_inc}")
    if(NOT _name IN_LIST _keys)
      message(FATAL_ERROR "${_key} includes \"${_name}\", which is not installed")
    endif()
    string(REPLACE "${_inc}" "#include \"${_dest_of_${_name}}\"" _text "${_text}")
  endforeach()
  string(REGEX MATCH "#include <(base|sdk|host|pkg|testing)/[^>]*>" _tree_include "${_text}")
  if(_tree_include)
    message(FATAL_ERROR "${_key}: ${_tree_include} names the source tree")
  endif()

  # The first line names the file: "// sdk/orva/client.h" becomes "// orva/client.h".
  if(_text MATCHES "^// ${_key}\n")
    string(LENGTH "// ${_key}" _len)
    string(SUBSTRING "${_text}" ${_len} -1 _rest)
    set(_text "// ${_dest}${_rest}")
  endif()

  file(WRITE ${OUT}/${_dest} "${_text}")
endforeach()
