# Read by CTest after this folder's test discovery scripts: gives the
# hand-over stress tests the label "tsan" (the run under ThreadSanitizer
# selects them by it), whatever the discovery itself managed to set.
foreach(_list amp_stage_stress_test_TESTS amp_plugin_stress_test_TESTS)
  if(${_list})
    set_tests_properties(${${_list}} PROPERTIES LABELS tsan)
  endif()
endforeach()
