# Toolchain for the 32-bit bridge sub-build (javabridge/): the host's gcc with -m32 (gcc-multilib),
# i386 libraries, and qemu-i386 to run the 32-bit test programs under ctest, since this machine
# cannot execute i386 code natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

find_program(TRELIX_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELIX_QEMU_I386})

# Host tools (javac, nm) are the build machine's own; libraries and headers are i386.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
