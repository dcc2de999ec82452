# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# Tests run under qemu-user with the cross sysroot as the library root.
set(MPC_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MPC_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/MpcCrossCommon.cmake)
