# Cross-compiles for 64-bit Windows with mingw-w64 (Debian package
# g++-mingw-w64-x86-64-posix): the posix thread model, so std::thread and
# friends work, and windres for the version resource and manifest.
#
#   cmake -S . -B build/win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUENDA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENDA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENDA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENDA_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw-w64 tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUENDA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
