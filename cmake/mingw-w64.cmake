# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread model, so std::thread and std::mutex work). Programs are linked
# statically, so ondira.exe needs no DLL beside it. Test programs run under
# wine (see CMAKE_CROSSCOMPILING_EMULATOR below).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_STRIP x86_64-w64-mingw32-strip)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Under wine, each test program runs in the prefix named by WINEPREFIX (the
# test stage sets one inside the build folder).
find_program(ONDIRA_WINE wine)
if(ONDIRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ONDIRA_WINE})
endif()
