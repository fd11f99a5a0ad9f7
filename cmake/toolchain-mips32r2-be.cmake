# Cross build for the target: MIPS32r2, big-endian, o32, with Debian's
# mips-linux-gnu compilers. Programs built here run under qemu-mips, given
# the cross C library's root as its prefix, so that CTest (add_test and
# gtest_discover_tests alike) runs the suite on the target's byte order,
# word size and constants.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(OSAL_TARGET_ROOT /usr/mips-linux-gnu)

set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_AR mips-linux-gnu-ar CACHE FILEPATH "")
set(CMAKE_RANLIB mips-linux-gnu-ranlib CACHE FILEPATH "")
set(CMAKE_NM mips-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_OBJCOPY mips-linux-gnu-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP mips-linux-gnu-strip CACHE FILEPATH "")

set(CMAKE_C_FLAGS_INIT "-march=mips32r2 -EB")
set(CMAKE_CXX_FLAGS_INIT "-march=mips32r2 -EB")

# Debian's cross compilers find their headers and libraries under
# /usr/mips-linux-gnu on their own; as a --sysroot it would be wrong (there
# is no usr/ below it). It is the root for find_* only.
set(CMAKE_FIND_ROOT_PATH ${OSAL_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips;-L;${OSAL_TARGET_ROOT})
