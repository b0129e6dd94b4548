# Cross-compiles the 32-bit Windows build with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Doubles in SSE2 registers, as on x86-64: with the x87 unit's 80-bit
# intermediates some values (the YCbCr colour conversion of a save) truncate
# differently, and the two builds would write different bytes for the same
# image. Every Pentium 4 or later has SSE2. Compile options rather than the
# cached flags, so that a tree configured before this line gets them too;
# for C and C++ only, since projects built with this file (libjpeg-turbo)
# also compile assembly.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-msse2;-mfpmath=sse>")
