# Cross build for 32-bit ARMv7-A Linux with hardware floating point, with
# Debian's g++-arm-linux-gnueabihf (its default is armv7-a, vfpv3-d16, thumb).
# Tests run under qemu-user with the cross sysroot as the library root.
set(MPC_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MPC_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/MpcCrossCommon.cmake)
