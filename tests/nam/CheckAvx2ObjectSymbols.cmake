# cmake -DNM=<nm> -DOBJECTS=<objects> -P CheckAvx2ObjectSymbols.cmake
# Fails unless the only symbol the AVX2 kernels' object defines with
# external (or weak) linkage is their dispatch table: anything else (an
# inline function or template instantiated there) could be picked by the
# linker for callers that run on a CPU without AVX2.
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECTS}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES ":$")
    continue()
  endif()
  if(line MATCHES "_ZN3nam7kernels6detail10kAvx2TableE$")
    set(found TRUE)
  else()
    message(SEND_ERROR "externally visible symbol in the AVX2 kernels: ${line}")
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "the AVX2 kernels' object does not define its table")
endif()
