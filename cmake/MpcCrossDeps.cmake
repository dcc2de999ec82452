# Included right after project() in the ARM cross builds (through
# CMAKE_PROJECT_Brackenvale_INCLUDE from the toolchain files).
#
# Debian ships GoogleTest only as a host library, so the cross builds compile
# it from the googletest source package, which defines the targets
# GTest::gtest and GTest::gtest_main that find_package(GTest) gives natively.
if(NOT TARGET GTest::gtest AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
endif()

# Header-only packages are the same for every architecture; their config
# files live outside the cross sysroot, so point at them directly.
foreach(_pkg_dir IN ITEMS "nlohmann_json|/usr/share/cmake/nlohmann_json")
  string(REPLACE "|" ";" _pkg_dir "${_pkg_dir}")
  list(GET _pkg_dir 0 _pkg)
  list(GET _pkg_dir 1 _dir)
  if(EXISTS ${_dir} AND NOT DEFINED ${_pkg}_DIR)
    set(${_pkg}_DIR ${_dir} CACHE PATH "")
  endif()
endforeach()
