# The path by which tests spawn one of the project's programs. Natively
# that is the program itself; in a cross build with an emulator it is a
# small host program that runs it under the emulator
# (cmake/emulated_program.c).
function(anymap_spawn_path target out_var)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out_var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  find_program(ANYMAP_HOST_CC NAMES cc gcc REQUIRED)
  set(words "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND words "\"${word}\",")
  endforeach()
  # The launcher has the program's own name: programs that name themselves
  # after argv[0] then say the same through it.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/emulated)
  set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/emulated/${target})
  add_custom_command(OUTPUT ${wrapper}
    COMMAND ${ANYMAP_HOST_CC} -O2 -o ${wrapper}
            "-DANYMAP_EMULATOR_WORDS=${words}"
            "-DANYMAP_PROGRAM=\"$<TARGET_FILE:${target}>\""
            ${PROJECT_SOURCE_DIR}/cmake/emulated_program.c
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/emulated_program.c
    COMMENT "Building the host launcher of ${target} under the emulator"
    VERBATIM)
  add_custom_target(${target}_emulated ALL DEPENDS ${wrapper})
  set(${out_var} ${wrapper} PARENT_SCOPE)
endfunction()
