# The plug-in deliverable: Brackenvale.so, the VST 2.4 instrument built from
# the shell's adapter and the instrument (organ and amp stage). It goes into
# a folder named after the target, Brackenvale-<arch>, in the build folder
# (aarch64, armhf, or the build machine's processor name).
include(MpcPlugin)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(MPC_ARCH_NAME aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(MPC_ARCH_NAME armhf)
else()
  set(MPC_ARCH_NAME ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(MPC_PLUGIN_DIR ${PROJECT_BINARY_DIR}/Brackenvale-${MPC_ARCH_NAME})

# VSTPluginMain's call of mpc::createPlugin takes the organ's factory from the
# instrument library.
mpc_add_vst_module(brackenvale_vst OUTPUT_NAME Brackenvale
  LIBS mpc_vst_entry instrument)
set_target_properties(brackenvale_vst PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${MPC_PLUGIN_DIR})
