# mpc_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
#   A GoogleTest executable whose cases are registered with CTest one by one.
#   Under a cross build the cases run through CMAKE_CROSSCOMPILING_EMULATOR.
# mpc_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
#   A benchmark executable; never part of the test run.
find_package(GTest QUIET)
include(GoogleTest)

function(mpc_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} mpc_options GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # One variable only: a ";" inside the value would split the property list.
  set(_props ENVIRONMENT "MPC_SHARED_DIR=${MPC_SHARED_DIR}")
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()

function(mpc_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} mpc_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Where the shared reference material (models, vectors) lives; tests read it
# at run time and say so when it is absent.
get_filename_component(_mpc_default_shared "${PROJECT_SOURCE_DIR}/../shared" ABSOLUTE)
set(MPC_SHARED_DIR "${_mpc_default_shared}" CACHE PATH "Folder with the shared nam models and vectors")

# mpc_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [CORPUS <dir>])
#   A libFuzzer target (needs clang and MPC_FUZZ=ON; build the whole tree with
#   MPC_SANITIZE=address;undefined). The target's name and seed corpus are
#   written to fuzzers.txt in the build folder, one "name<TAB>corpus" line
#   each, which the test scripts read to run every fuzzer for a bounded time.
function(mpc_add_fuzzer name)
  if(NOT MPC_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} mpc_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY MPC_FUZZERS "${name}\t${F_CORPUS}")
  get_property(_all GLOBAL PROPERTY MPC_FUZZERS)
  list(JOIN _all "\n" _text)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "${_text}\n")
endfunction()
