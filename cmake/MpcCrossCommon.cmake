# Shared part of the two ARM toolchain files; expects MPC_CROSS_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and MPC_CROSS_QEMU to be set by the caller.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MPC_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MPC_CROSS_TRIPLE}-g++)

set(MPC_CROSS_SYSROOT /usr/${MPC_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MPC_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, gtest_discover_tests and add_test(COMMAND <target>) run the ARM
# executables through this.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MPC_CROSS_QEMU};-L;${MPC_CROSS_SYSROOT})

# Binutils of the target, for the exported-symbol checks.
set(CMAKE_READELF ${MPC_CROSS_TRIPLE}-readelf)

# After project(): GoogleTest built from Debian's source package for the
# target, and the architecture-independent header-only packages.
set(CMAKE_PROJECT_Brackenvale_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/MpcCrossDeps.cmake)
