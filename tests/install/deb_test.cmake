# Builds the Debian package from the build tree with CPack, in a directory
# of its own, and checks what it holds and what its control file says.
#
# Variables: BUILD_DIR, WORK_DIR, VERSION, MAINTAINER, PROGRAM_SOURCE_DIR.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: status ${status}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run(cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
run(dpkg --print-architecture)
string(STRIP "${run_output}" arch)
set(deb "${WORK_DIR}/png2anymap_${VERSION}_${arch}.deb")
if(NOT EXISTS "${deb}")
  file(GLOB made "${WORK_DIR}/*.deb")
  message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
endif()

# Contents: the tool and its manual page, nothing of the library.
run(dpkg-deb -c "${deb}")
string(REPLACE "\n" ";" entries "${run_output}")
set(files "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^-([rwx-]+) [^ ]+ +[0-9]+ [^ ]+ [^ ]+ \\./(.*)$")
    list(APPEND files "${CMAKE_MATCH_2}")
    set(mode_of_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
  elseif(NOT entry MATCHES "^d" AND NOT entry STREQUAL "")
    message(FATAL_ERROR "unexpected entry: ${entry}")
  endif()
endforeach()
list(SORT files)
set(want usr/bin/png2anymap usr/share/man/man1/png2anymap.1.gz)
if(NOT files STREQUAL want)
  message(FATAL_ERROR "package holds ${files}, want ${want}")
endif()
if(NOT mode_of_usr/bin/png2anymap STREQUAL "rwxr-xr-x")
  message(FATAL_ERROR "usr/bin/png2anymap has mode ${mode_of_usr/bin/png2anymap}")
endif()

# The packaged files work: the tool runs, the page is the source page.
set(unpacked "${WORK_DIR}/unpacked")
run(dpkg-deb -x "${deb}" "${unpacked}")
execute_process(COMMAND "${unpacked}/usr/bin/png2anymap" -version
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT err MATCHES "^png2anymap: Version: ")
  message(FATAL_ERROR "packaged png2anymap -version: status ${status}\n${err}")
endif()
run(gzip -dc "${unpacked}/usr/share/man/man1/png2anymap.1.gz")
file(READ "${PROGRAM_SOURCE_DIR}/docs/png2anymap.1" page)
if(NOT run_output STREQUAL page)
  message(FATAL_ERROR "packaged manual page differs from docs/png2anymap.1")
endif()

# Metadata, field by field.
function(field name regex)
  run(dpkg-deb -f "${deb}" "${name}")
  string(STRIP "${run_output}" value)
  if(NOT value MATCHES "${regex}")
    message(FATAL_ERROR "${name}: have \"${value}\", want ${regex}")
  endif()
endfunction()
string(REGEX REPLACE "([.+()])" "\\\\\\1" version_re "${VERSION}")
string(REGEX REPLACE "([.+()<>])" "\\\\\\1" maintainer_re "${MAINTAINER}")
field(Package "^png2anymap$")
field(Version "^${version_re}$")
field(Architecture "^${arch}$")
field(Maintainer "^${maintainer_re}$")
field(Section "^graphics$")
field(Description "^convert a PNG image to a portable anymap.*\n .*PBM, PGM")
# Computed by dpkg-shlibdeps from the binary, with minimum versions; ISA-L,
# which the tool loads itself, named by the package.
field(Depends "(^|, )libpng16-16 \\(>= [^)]+\\)")
field(Depends "(^|, )libc6 \\(>= [^)]+\\)")
field(Depends "(^|, )zlib1g \\(>= [^)]+\\)")
field(Depends "(^|, )libisal2 \\(>= [^)]+\\)")
# The tool loads no C++ runtime, so the package needs none (a sanitized
# build loads the shared one).
run(dpkg-deb -f "${deb}" Depends)
if(NOT SANITIZED AND run_output MATCHES "libstdc\\+\\+|libgcc-s")
  message(FATAL_ERROR "Depends names the C++ runtime, which the tool does not use: ${run_output}")
endif()
run(dpkg-deb -I "${deb}")
message(STATUS "${run_output}")

file(REMOVE_RECURSE "${WORK_DIR}")
