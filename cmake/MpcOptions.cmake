# Compiler options shared by every target of the project, carried by the
# interface target mpc_options, and the sanitizer set chosen with MPC_SANITIZE.
add_library(mpc_options INTERFACE)
target_compile_options(mpc_options INTERFACE -Wall -Wextra)
if(MPC_WERROR)
  target_compile_options(mpc_options INTERFACE -Werror)
endif()
if(MPC_NATIVE)
  target_compile_options(mpc_options INTERFACE -march=native)
endif()

if(MPC_SANITIZE)
  string(REPLACE ";" "," _mpc_san "${MPC_SANITIZE}")
  add_compile_options(-fsanitize=${_mpc_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_mpc_san})
endif()

if(MPC_FUZZ)
  # Coverage for libFuzzer in every library the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
  file(REMOVE ${PROJECT_BINARY_DIR}/fuzzers.txt)
endif()
