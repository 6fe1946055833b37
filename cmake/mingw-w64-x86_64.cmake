# Cross-build for 64-bit Windows with Debian's MinGW-w64.
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The libraries built by scripts/build-mingw-deps.sh are found through
# pkg-config in SOLVANE_MINGW_PREFIX (default: the prefix this
# checkout's recipes name, see scripts/README.md).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SOLVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SOLVANE_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SOLVANE_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${SOLVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SOLVANE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SOLVANE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Without it: the prefix this checkout's recipes name, when it is built.
if(NOT SOLVANE_MINGW_PREFIX)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-deps.sh mingw --print-prefix
    OUTPUT_VARIABLE solvane_prefix_out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE solvane_prefix_rc)
  if(NOT solvane_prefix_rc EQUAL 0)
    message(FATAL_ERROR "The MinGW libraries of this checkout are not built: run scripts/build-mingw-deps.sh "
      "(its last line is the prefix, also accepted as -DSOLVANE_MINGW_PREFIX=...)")
  endif()
  string(REGEX REPLACE ".*\n" "" SOLVANE_MINGW_PREFIX "${solvane_prefix_out}")
endif()
set(SOLVANE_MINGW_PREFIX "${SOLVANE_MINGW_PREFIX}" CACHE PATH "Prefix of the MinGW builds of the dependencies")
# try_compile projects get the toolchain file again; keep the prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SOLVANE_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${SOLVANE_MINGW_TRIPLE} ${SOLVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${SOLVANE_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained .exe: the C/C++ run-times and winpthread linked in, so
# it runs under Wine or on Windows without MinGW DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
