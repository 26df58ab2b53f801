# Toolchain for the Windows build of the bridge (javabridge/): Debian's MinGW-w64 for 32-bit
# Windows, like the bank library and the Java application it runs in. The win32 thread model
# needs no threading DLL, and libgcc and libstdc++ are linked in, so a DLL built here needs
# nothing but system DLLs (and the libraries it is linked against). Nothing built here runs on
# this machine; the tests read the DLLs' tables with the MinGW binutils.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TRELIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TRELIX_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${TRELIX_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${TRELIX_MINGW_PREFIX}-windres)
find_program(CMAKE_DLLTOOL ${TRELIX_MINGW_PREFIX}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP ${TRELIX_MINGW_PREFIX}-objdump REQUIRED)

set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Host tools (javac, file) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
