# Renders one manual page with every groff warning on and fails on any
# warning or error, so that a page reads the same under every man viewer.
# Variables: GROFF, PAGE.
if(NOT GROFF)
  message(FATAL_ERROR "groff not found; scripts/setup installs groff-base")
endif()
execute_process(COMMAND "${GROFF}" -man -ww -z "${PAGE}"
                RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE}: status ${status}\n${warnings}")
endif()
