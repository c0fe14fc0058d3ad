# Cross tool chain: clang-19 and lld-19 for 64-bit Windows, with the mingw-w64 headers and
# import libraries, and mingw's posix-thread libstdc++ for the test programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(BOOTSTRAP_TARGET_TRIPLE x86_64-w64-mingw32)
set(BOOTSTRAP_LLVM_BIN /usr/lib/llvm-19/bin)
set(BOOTSTRAP_GCC_DIR /usr/lib/gcc/x86_64-w64-mingw32/12-posix)

set(CMAKE_C_COMPILER ${BOOTSTRAP_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${BOOTSTRAP_LLVM_BIN}/clang++)
set(CMAKE_ASM_COMPILER ${BOOTSTRAP_LLVM_BIN}/clang)
set(CMAKE_C_COMPILER_TARGET ${BOOTSTRAP_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${BOOTSTRAP_TARGET_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${BOOTSTRAP_TARGET_TRIPLE})
set(CMAKE_RC_COMPILER ${BOOTSTRAP_LLVM_BIN}/llvm-windres)
set(CMAKE_AR ${BOOTSTRAP_LLVM_BIN}/llvm-ar)
set(CMAKE_RANLIB ${BOOTSTRAP_LLVM_BIN}/llvm-ranlib)
set(CMAKE_DLLTOOL ${BOOTSTRAP_LLVM_BIN}/llvm-dlltool)
set(BOOTSTRAP_READOBJ ${BOOTSTRAP_LLVM_BIN}/llvm-readobj)
set(BOOTSTRAP_NM ${BOOTSTRAP_LLVM_BIN}/llvm-nm)

set(CMAKE_FIND_ROOT_PATH /usr/${BOOTSTRAP_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CXX_FLAGS_INIT
    "-stdlib++-isystem ${BOOTSTRAP_GCC_DIR}/include/c++ -stdlib++-isystem ${BOOTSTRAP_GCC_DIR}/include/c++/${BOOTSTRAP_TARGET_TRIPLE}")
set(_bootstrap_link_init "-fuse-ld=lld --ld-path=${BOOTSTRAP_LLVM_BIN}/ld.lld -L${BOOTSTRAP_GCC_DIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_bootstrap_link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_bootstrap_link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_bootstrap_link_init}")
