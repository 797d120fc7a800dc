# Every name the library's headers declare (functions, the layer variables
# and format constants) has its place in anymap.3, so that a call added to a
# header cannot go undocumented.
# Variables: HEADER_DIR, PAGE.
file(GLOB headers "${HEADER_DIR}/*.h")
if(headers STREQUAL "")
  message(FATAL_ERROR "no headers in ${HEADER_DIR}")
endif()
file(READ "${PAGE}" page)
set(missing "")
set(count 0)
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  # Comments may name calls of other layers; only declarations count.
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "(set_binary_streams|(tool|pbm|pgm|ppm|pnm)_[a-z0-9_]+)"
         names "${text}")
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    math(EXPR count "${count} + 1")
    string(REGEX MATCH "[^a-z0-9_]${name}[^a-z0-9_]" found "${page}")
    if(found STREQUAL "")
      list(APPEND missing "${name}")
    endif()
  endforeach()
endforeach()
if(count LESS 40)
  message(FATAL_ERROR "only ${count} names found in ${HEADER_DIR}/*.h")
endif()
if(missing)
  message(FATAL_ERROR "anymap.3 does not document: ${missing}")
endif()
message(STATUS "${count} names documented")
