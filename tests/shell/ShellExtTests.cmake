# Programs, state chunk, host extension calls and folder discovery.
# Included by tests/shell/CMakeLists.txt, with MPC_SHELL_TEST_LIBS set.
foreach(t Programs Chunk)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${t}Test.cpp)
    mpc_add_test(${t}Test SOURCES ${t}Test.cpp LIBS ${MPC_SHELL_TEST_LIBS})
  endif()
endforeach()

# The descriptor tests parse every descriptor with a real JSON reader.
find_package(nlohmann_json 3 REQUIRED)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/HostExtensionsTest.cpp)
  mpc_add_test(HostExtensionsTest SOURCES HostExtensionsTest.cpp
    LIBS ${MPC_SHELL_TEST_LIBS} nlohmann_json::nlohmann_json)
endif()

# A loadable library around the folder discovery: the tests copy it into
# temporary folder trees and load the copies, each of which finds its folder
# from where it lies. Hidden visibility, as in the plug-in, so that every
# copy keeps its own code and its own folder.
add_library(mpc_folder_probe MODULE PluginFolderProbe.cpp ${PROJECT_SOURCE_DIR}/shell/PluginFolder.cpp)
target_include_directories(mpc_folder_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(mpc_folder_probe PRIVATE mpc_options ${CMAKE_DL_LIBS})
set_target_properties(mpc_folder_probe PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
mpc_add_test(PluginFolderTest SOURCES PluginFolderTest.cpp LIBS mpc_shell ${CMAKE_DL_LIBS})
target_compile_definitions(PluginFolderTest PRIVATE MPC_FOLDER_PROBE_LIBRARY="$<TARGET_FILE:mpc_folder_probe>")
add_dependencies(PluginFolderTest mpc_folder_probe)
