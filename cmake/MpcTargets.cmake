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
  target_link_libraries(${name} PRIVATE ${T_LIBS} mpc_options mpc_test_shared GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(_props "")
  if(T_LABELS)
    set(_props PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${_props})
endfunction()

function(mpc_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} mpc_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Where the shared reference material (models, vectors) lives: by default
# the environment's MPC_SHARED_DIR at configure time, else ../shared. Tests
# read it at run time (tests/support/SharedData.h; MPC_SHARED_DIR in the
# test's environment overrides it there). A test that finds a part of it
# missing skips, saying what is missing, or fails with MPC_REQUIRE_SHARED,
# which is on by default when the environment at configure time has
# MPC_REQUIRE_SHARED or CI true (.ci/run sets both; scripts/test-all.sh
# hands its environment to every stage's configure).
if(NOT "$ENV{MPC_SHARED_DIR}" STREQUAL "")
  set(_mpc_default_shared "$ENV{MPC_SHARED_DIR}")
else()
  get_filename_component(_mpc_default_shared "${PROJECT_SOURCE_DIR}/../shared" ABSOLUTE)
endif()
set(MPC_SHARED_DIR "${_mpc_default_shared}" CACHE PATH "Folder with the shared nam models and vectors")
if("$ENV{MPC_REQUIRE_SHARED}" OR "$ENV{CI}")
  set(_mpc_require_shared ON)
else()
  set(_mpc_require_shared OFF)
endif()
option(MPC_REQUIRE_SHARED "A test whose shared data is missing fails instead of skipping" ${_mpc_require_shared})
if(MPC_TESTS)
  message(STATUS "Shared test data: ${MPC_SHARED_DIR} (required: ${MPC_REQUIRE_SHARED})")
  if(MPC_REQUIRE_SHARED AND NOT IS_DIRECTORY "${MPC_SHARED_DIR}")
    message(WARNING "MPC_SHARED_DIR ${MPC_SHARED_DIR} is missing: every test that needs it will fail")
  endif()
endif()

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
