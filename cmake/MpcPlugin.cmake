# mpc_add_vst_module(<target> OUTPUT_NAME <name> SOURCES <files...> LIBS <targets...>)
#   A VST 2.4 plug-in: the shared library <name>.so that a host dlopen()s.
#   It exports VSTPluginMain and nothing else, carries its C++ and gcc
#   run-times statically, and must resolve every symbol at link time against
#   libc, libm, libpthread, libdl and the dynamic loader only, so that it
#   loads on any device with a recent enough glibc.
#
#   The adapter's VSTPluginMain lives in a static library (mpc_shell); it is
#   forced into the link as an undefined root, which pulls in the factory and
#   everything it reaches.
#
#   The target property MPC_VST_MODULE is set, and the file's location goes
#   into $<TARGET_FILE:<target>> as usual.
set(MPC_VST_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/vst-exports.map)

function(mpc_add_vst_module target)
  cmake_parse_arguments(M "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT M_OUTPUT_NAME)
    set(M_OUTPUT_NAME ${target})
  endif()
  add_library(${target} MODULE ${M_SOURCES})
  target_link_libraries(${target} PRIVATE ${M_LIBS} mpc_options)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${M_OUTPUT_NAME}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${MPC_VST_EXPORT_MAP}
    MPC_VST_MODULE ON)
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc
    -Wl,--undefined=VSTPluginMain
    -Wl,--version-script=${MPC_VST_EXPORT_MAP}
    -Wl,--exclude-libs,ALL
    -Wl,--as-needed
    -Wl,--gc-sections
    -Wl,-z,noexecstack)
  # The sanitizer and fuzzer run-times of clang are resolved from the
  # executable that loads the module, so those builds cannot forbid
  # undefined symbols.
  if(NOT MPC_SANITIZE AND NOT MPC_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
