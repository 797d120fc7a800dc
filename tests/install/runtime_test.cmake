# Reads the tool's dynamic section and fails if the tool loads the C++
# runtime, or any shared library but libpng, zlib, libm and libc.
# One process runs per file, and for an icon loading libstdc++ and libgcc_s
# costs more than the conversion; the build links their archives, and a
# default build takes nothing from them.
#
# Variables: READELF, PROGRAM.

execute_process(COMMAND "${READELF}" -d "${PROGRAM}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${PROGRAM}: status ${status}\n${err}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${out}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${entry}")
  list(APPEND needed "${name}")
endforeach()
# Every dynamic program needs the C library: without it in the list the
# dynamic section was not read as expected, and the check below would pass
# on nothing.
if(NOT needed MATCHES "(^|;)libc\\.so\\.")
  message(FATAL_ERROR "no libc among the NEEDED entries of ${PROGRAM}:\n${out}")
endif()
set(unwanted "")
foreach(name IN LISTS needed)
  if(name MATCHES "^(libstdc\\+\\+|libgcc_s)\\.so")
    list(APPEND unwanted "${name}")
  endif()
endforeach()
if(unwanted)
  message(FATAL_ERROR "${PROGRAM} loads the C++ runtime (${unwanted}); NEEDED: ${needed}")
endif()
# Nor anything beyond the decoder, zlib and the C library: a library more
# is one more to load at every start (ISA-L is loaded only for an image
# that needs it), and one more dependency of the package. The dynamic
# loader, which is in every process anyway, is named where the unwinder
# copied in under -fexceptions calls its _dl_find_object.
foreach(name IN LISTS needed)
  if(NOT name MATCHES "^(libpng16|libz|libm|libc|ld-linux[-a-z0-9_]*)\\.so\\.")
    list(APPEND unwanted "${name}")
  endif()
endforeach()
if(unwanted)
  message(FATAL_ERROR "${PROGRAM} loads ${unwanted}, beyond libpng, zlib, libm and libc; "
                      "NEEDED: ${needed}")
endif()
message(STATUS "NEEDED: ${needed}")
