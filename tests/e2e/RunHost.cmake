# Runs the project's host once and checks what it printed.
#   -DHOST=<mpchost>  -DEMULATOR=<a@@b@@c or empty>  -DARGS=<a@@b@@c>
#   -DEXPECT=<regex@@regex...>  every one must match the output
#   -DREJECT=<regex@@regex...>  none may match
#   -DEXIT=<code>              the expected exit code (default 0); 77 is passed
#                              through so that CTest reports the test skipped
# Lists use "@@" between items (regexes need "|" and ";" splits arguments).
foreach(v EMULATOR ARGS EXPECT REJECT)
  if(DEFINED ${v})
    string(REPLACE "@@" ";" ${v} "${${v}}")
  endif()
endforeach()
if(NOT DEFINED EXIT)
  set(EXIT 0)
endif()
execute_process(COMMAND ${EMULATOR} ${HOST} ${ARGS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(err)
  message("stderr: ${err}")
endif()
if(rc EQUAL 77 AND NOT EXIT EQUAL 77)
  message("SKIPPED: the host cannot make this check in this build")
  # CMake has no exit code of its own choice: print the marker that
  # SKIP_REGULAR_EXPRESSION turns into a skip.
  return()
endif()
if(NOT "${rc}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "host exited with ${rc}, expected ${EXIT}")
endif()
foreach(re IN LISTS EXPECT)
  if(NOT out MATCHES "${re}")
    message(FATAL_ERROR "missing in the host's output: ${re}")
  endif()
endforeach()
foreach(re IN LISTS REJECT)
  if(out MATCHES "${re}")
    message(FATAL_ERROR "unexpected in the host's output: ${re}: ${CMAKE_MATCH_0}")
  endif()
endforeach()
