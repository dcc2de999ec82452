# cmake -DNM=<nm> -DOBJECTS=<objects> -DTABLE=<kNeonTable|kAvx2Table> -DWHAT=<NEON|AVX2>
#       -P CheckKernelObjectSymbols.cmake
# Fails unless the only symbol a second build of the kernels (for an
# instruction set the CPU may lack) defines with external or weak linkage is
# its dispatch table: anything else (an inline function or template
# instantiated there) could be picked by the linker for callers that run on a
# CPU without that instruction set.
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECTS}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
string(LENGTH "${TABLE}" table_length)
string(REPLACE "\n" ";" lines "${out}")
set(found FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES ":$")
    continue()
  endif()
  if(line MATCHES "_ZN3nam7kernels6detail${table_length}${TABLE}E$")
    set(found TRUE)
  else()
    message(SEND_ERROR "externally visible symbol in the ${WHAT} kernels: ${line}")
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "the ${WHAT} kernels' object does not define its table ${TABLE}")
endif()
