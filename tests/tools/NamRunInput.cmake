# namrun on inputs around one frame: an input that holds no whole frame is
# refused with a message and a non-zero exit; one frame is run.
#   -DNAMRUN=<namrun>  -DEMULATOR=<a@@b@@c or empty>  -DWORK=<scratch folder>
string(REPLACE "@@" ";" EMULATOR "${EMULATOR}")
file(MAKE_DIRECTORY "${WORK}")
foreach(channels 1 2)
  file(WRITE "${WORK}/linear${channels}.nam"
    "{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": 2, "
    "\"bias\": false, \"in_channels\": ${channels}, \"out_channels\": ${channels}}, \"weights\": [1, 0.5]}")
endforeach()

# channels, input bytes, exit code, what must show (stderr for a refusal)
set(cases
  "1|0|1|holds 0 bytes, less than one frame of 8 bytes"
  "1|7|1|holds 7 bytes, less than one frame of 8 bytes"
  "2|8|1|holds 8 bytes, less than one frame of 16 bytes \\(a float64 for each of the model's 2 inputs\\)"
  "1|8|0|frames 1"
  "2|31|0|frames 1")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 channels)
  list(GET c 1 bytes)
  list(GET c 2 expected)
  list(GET c 3 shows)
  string(REPEAT "x" ${bytes} content)
  file(WRITE "${WORK}/in.f64" "${content}")
  execute_process(COMMAND ${EMULATOR} "${NAMRUN}" "${WORK}/linear${channels}.nam" "${WORK}/in.f64" "${WORK}/out.f64"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT "${rc}" STREQUAL "${expected}" OR NOT "${out}${err}" MATCHES "${shows}")
    message(FATAL_ERROR "${channels} channel(s), ${bytes} bytes: exit ${rc} (expected ${expected}), "
      "expected to show \"${shows}\"\nstdout: ${out}\nstderr: ${err}")
  endif()
endforeach()
