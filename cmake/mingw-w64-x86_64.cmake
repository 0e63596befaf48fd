# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSORA_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSORA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows test programs run under Wine, so ctest can run them from Linux.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
