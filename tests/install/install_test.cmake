# Installs the build tree into a staging directory (DESTDIR and a prefix),
# checks the installed files, then builds the consumer program against the
# installed library twice, through pkg-config and through find_package,
# and runs both builds.
#
# Variables: BUILD_DIR, SOURCE_DIR (the consumer's sources), WORK_DIR,
# PREFIX, BINDIR, LIBDIR, INCLUDEDIR, MANDIR, BUILD_TYPE, GENERATOR, CXX,
# CXX_FLAGS (extra flags the library was built with, e.g. sanitizers),
# VERSION, PROGRAM_SOURCE_DIR (the project's sources, for the manual pages).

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
set(stage "${WORK_DIR}/stage")
set(ENV{DESTDIR} "${stage}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}")
unset(ENV{DESTDIR})
set(root "${stage}${PREFIX}")

# Exactly these files, nothing missing and nothing more.
string(TOLOWER "${BUILD_TYPE}" config)
set(want
  ${BINDIR}/png2anymap
  ${INCLUDEDIR}/anymap/pam.h
  ${INCLUDEDIR}/anymap/pbm.h
  ${INCLUDEDIR}/anymap/pgm.h
  ${INCLUDEDIR}/anymap/pnm.h
  ${INCLUDEDIR}/anymap/ppm.h
  ${INCLUDEDIR}/anymap/tool.h
  ${LIBDIR}/cmake/anymap/anymapConfig.cmake
  ${LIBDIR}/cmake/anymap/anymapConfigVersion.cmake
  ${LIBDIR}/cmake/anymap/anymapTargets-${config}.cmake
  ${LIBDIR}/cmake/anymap/anymapTargets.cmake
  ${LIBDIR}/libanymap.a
  ${LIBDIR}/pkgconfig/anymap.pc
  ${MANDIR}/man1/png2anymap.1
  ${MANDIR}/man3/anymap.3)
list(SORT want)
file(GLOB_RECURSE have LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT have)
if(NOT have STREQUAL want)
  string(REPLACE ";" "\n  " have_text "${have}")
  string(REPLACE ";" "\n  " want_text "${want}")
  message(FATAL_ERROR "installed files:\n  ${have_text}\nwant:\n  ${want_text}")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/*")
list(LENGTH staged staged_count)
list(LENGTH have have_count)
if(NOT staged_count EQUAL have_count)
  message(FATAL_ERROR "files installed outside ${PREFIX}: ${staged}")
endif()

# The manual pages are the ones in the sources; the tool runs from there.
foreach(page man1/png2anymap.1 man3/anymap.3)
  get_filename_component(name "${page}" NAME)
  file(READ "${root}/${MANDIR}/${page}" installed)
  file(READ "${PROGRAM_SOURCE_DIR}/docs/${name}" source)
  if(NOT installed STREQUAL source)
    message(FATAL_ERROR "${page} differs from docs/${name}")
  endif()
endforeach()
execute_process(COMMAND "${root}/${BINDIR}/png2anymap" -version
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT err MATCHES "^png2anymap: Version: ")
  message(FATAL_ERROR "installed png2anymap -version: status ${status}\n${err}")
endif()

separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS}")

# pkg-config, as a Makefile would use it; only the installed .pc is seen.
set(ENV{PKG_CONFIG_LIBDIR} "${root}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
run(pkg-config --modversion anymap)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config --modversion anymap: ${pc_version}, want ${VERSION}")
endif()
run(pkg-config --cflags anymap)
separate_arguments(pc_cflags UNIX_COMMAND "${run_output}")
run(pkg-config --libs anymap)
separate_arguments(pc_libs UNIX_COMMAND "${run_output}")
file(MAKE_DIRECTORY "${WORK_DIR}/pkg-config")
set(pc_program "${WORK_DIR}/pkg-config/anymap_consumer")
run("${CXX}" -std=c++20 -Wall -Wextra -Wpedantic -Werror ${extra_flags}
    ${pc_cflags} "${SOURCE_DIR}/consumer.cpp" -o "${pc_program}" ${pc_libs})

# The example program of the installed anymap.3, as printed, built the same
# way: it must turn a graymap and a bitmap into their negatives.
file(READ "${root}/${MANDIR}/man3/anymap.3" page)
string(FIND "${page}" "\n.SH EXAMPLE\n" from)
if(from EQUAL -1)
  message(FATAL_ERROR "anymap.3 has no EXAMPLE section")
endif()
string(SUBSTRING "${page}" ${from} -1 example)
string(FIND "${example}" "\n.nf\n" from)
string(FIND "${example}" "\n.fi\n" to)
if(from EQUAL -1 OR to EQUAL -1)
  message(FATAL_ERROR "anymap.3 has no example program")
endif()
math(EXPR from "${from} + 5")
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${example}" ${from} ${length} example)
# Unescape as man prints it; any other escape would be misread here.
string(REPLACE "\\-" "-" example "${example}")
string(REPLACE "\\e" "@backslash@" example "${example}")
string(FIND "${example}" "\\" escape)
if(NOT escape EQUAL -1)
  message(FATAL_ERROR "anymap.3 example: an escape this test does not know")
endif()
string(REPLACE "@backslash@" "\\" example "${example}")
file(WRITE "${WORK_DIR}/example/negate.cpp" "${example}\n")
set(negate "${WORK_DIR}/example/negate")
run("${CXX}" -std=c++20 -Wall -Wextra -Werror ${extra_flags}
    ${pc_cflags} "${WORK_DIR}/example/negate.cpp" -o "${negate}" ${pc_libs})
unset(ENV{PKG_CONFIG_LIBDIR})
foreach(case "P2\n3 1\n255\n0 100 255\n|50350a3320310a3235350aff9b00"
              "P1\n# comment\n10 1\n0100000001\n|50340a31302031 0abf80")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 input)
  list(GET case 1 want)
  string(REPLACE " " "" want "${want}")
  file(WRITE "${WORK_DIR}/example/in" "${input}")
  execute_process(COMMAND "${negate}" "${WORK_DIR}/example/in"
                  OUTPUT_FILE "${WORK_DIR}/example/out"
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  file(READ "${WORK_DIR}/example/out" have HEX)
  if(NOT status EQUAL 0 OR NOT have STREQUAL want)
    message(FATAL_ERROR "anymap.3 example on ${input}: status ${status}, "
                        "have ${have}, want ${want}\n${err}")
  endif()
endforeach()

# find_package, from a separate build tree of the consumer project.
set(cm_build "${WORK_DIR}/find-package")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${cm_build}" -G "${GENERATOR}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_PREFIX_PATH=${root}")
file(STRINGS "${cm_build}/CMakeCache.txt" found REGEX "^anymap_DIR:")
if(NOT found STREQUAL "anymap_DIR:PATH=${root}/${LIBDIR}/cmake/anymap")
  message(FATAL_ERROR "find_package(anymap) used ${found}")
endif()
run(${CMAKE_COMMAND} --build "${cm_build}")

foreach(program "${pc_program}" "${cm_build}/anymap_consumer")
  run("${program}")
  message(STATUS "${program}: ${run_output}")
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
