# Holds the manual page to the program: the synopsis and the usage line
# the page shows must be the usage line the program prints, and every
# option in it must have its entry under OPTIONS.
# Variables: GROFF, PAGE, PROGRAM.
execute_process(COMMAND "${PROGRAM}" -no-such-option
                RESULT_VARIABLE status ERROR_VARIABLE usage OUTPUT_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out STREQUAL ""
   OR NOT usage MATCHES "^usage:  png2anymap ([^\n]+)\n$")
  message(FATAL_ERROR "png2anymap -no-such-option: status ${status}\n${usage}")
endif()
set(synopsis "${CMAKE_MATCH_1}")

# Wide lines, so that nothing wraps; plain ASCII without overstriking.
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rLL=250n "${PAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff ${PAGE}: status ${status}\n${err}")
endif()

function(require text what)
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: the page lacks \"${text}\"")
  endif()
endfunction()
require("\nSYNOPSIS\n       png2anymap ${synopsis}\n" "SYNOPSIS")
require("\n       usage:  png2anymap ${synopsis}\n" "DIAGNOSTICS")

string(FIND "${page}" "\nOPTIONS\n" from)
string(FIND "${page}" "\nEXIT STATUS\n" to)
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${page}" ${from} ${length} options)
string(REGEX MATCHALL "-[a-z]+" names "${synopsis}")
foreach(name IN LISTS names ITEMS -quiet -version)
  string(REGEX MATCH "\n       ${name}[ \n]" entry "${options}")
  if(entry STREQUAL "")
    message(FATAL_ERROR "OPTIONS has no entry for ${name}")
  endif()
endforeach()
