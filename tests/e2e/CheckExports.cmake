# Checks a plug-in library's dynamic interface with readelf:
#   - VSTPluginMain is the only symbol it defines in its dynamic table;
#   - it needs no library besides libc, libm, libpthread, libdl and the
#     dynamic loader (the C++ and gcc run-times are linked in);
#   - no symbol asks for a glibc newer than 2.36.
#   -DREADELF=<readelf> -DLIBRARY=<file.so>
execute_process(COMMAND ${READELF} --wide --dyn-syms ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE syms)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf --dyn-syms failed on ${LIBRARY}")
endif()
execute_process(COMMAND ${READELF} --wide --dynamic ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE dyn)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf --dynamic failed on ${LIBRARY}")
endif()

# Symbol lines: "Num: Value Size Type Bind Vis Ndx Name[@version]".
set(defined "")
string(REPLACE "\n" ";" lines "${syms}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +([A-Z_]+) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9_]+) +([^ ]+)")
    set(ndx "${CMAKE_MATCH_4}")
    set(sym "${CMAKE_MATCH_5}")
    if(NOT ndx STREQUAL "UND" AND NOT CMAKE_MATCH_1 STREQUAL "SECTION")
      list(APPEND defined "${sym}")
    endif()
  endif()
endforeach()
message("defined dynamic symbols: ${defined}")
if(NOT defined STREQUAL "VSTPluginMain")
  message(FATAL_ERROR "${LIBRARY} must define only VSTPluginMain, defines: ${defined}")
endif()

set(needed "")
string(REPLACE "\n" ";" lines "${dyn}")
foreach(line IN LISTS lines)
  if(line MATCHES "\\(NEEDED\\).*\\[([^]]+)\\]")
    list(APPEND needed "${CMAKE_MATCH_1}")
  endif()
endforeach()
message("needed libraries: ${needed}")
foreach(lib IN LISTS needed)
  if(NOT lib MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|libpthread\\.so\\.0|libdl\\.so\\.2|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "${LIBRARY} needs ${lib}, beyond libc, libm, libpthread, libdl and the loader")
  endif()
endforeach()
if(NOT needed MATCHES "libc\\.so\\.6")
  message(FATAL_ERROR "${LIBRARY} does not list libc: is it a VST module at all?")
endif()

# The glibc the library asks for: the README promises that glibc 2.36 is
# enough on the device.
set(newest "0")
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${syms}")
foreach(v IN LISTS versions)
  string(REPLACE "GLIBC_" "" v "${v}")
  if(v VERSION_GREATER newest)
    set(newest "${v}")
  endif()
endforeach()
message("newest glibc symbol version needed: ${newest}")
if(newest VERSION_GREATER "2.36")
  message(FATAL_ERROR "${LIBRARY} needs glibc ${newest}, newer than the 2.36 the README promises")
endif()
