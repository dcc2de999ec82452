# cmake -DNM=<nm> -DOBJECTS=<objects> -DTABLES=<kNeonTable,kLstmNeonTable|kAvx2Table> -DWHAT=<NEON|AVX2>
#       -P CheckKernelObjectSymbols.cmake
# Fails unless the only symbols a second build of the kernels (for an
# instruction set the CPU may lack) defines with external or weak linkage are
# its dispatch tables (in nam::kernels::detail): anything else (an inline
# function or template instantiated there) could be picked by the linker for
# callers that run on a CPU without that instruction set.
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECTS}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
string(REPLACE "," ";" tables "${TABLES}")
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES ":$")
    continue()
  endif()
  set(known FALSE)
  foreach(table IN LISTS tables)
    string(LENGTH "${table}" table_length)
    if(line MATCHES "_ZN3nam7kernels6detail${table_length}${table}E$")
      list(APPEND found ${table})
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    message(SEND_ERROR "externally visible symbol in the ${WHAT} kernels: ${line}")
  endif()
endforeach()
foreach(table IN LISTS tables)
  list(FIND found ${table} at)
  if(at LESS 0)
    message(FATAL_ERROR "the ${WHAT} kernels' object does not define its table ${table}")
  endif()
endforeach()
