# Build for WebAssembly with Debian's Emscripten (the web program viewer_web).
#   cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
# `make web` does this. The libraries built by scripts/build-wasm-deps.sh are
# found through pkg-config in SOLVANE_WASM_PREFIX (default: the prefix this
# checkout's recipes name, see scripts/README.md).
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# Without it: the prefix this checkout's recipes name, when it is built.
if(NOT SOLVANE_WASM_PREFIX)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-deps.sh wasm --print-prefix
    OUTPUT_VARIABLE solvane_prefix_out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE solvane_prefix_rc)
  if(NOT solvane_prefix_rc EQUAL 0)
    message(FATAL_ERROR "The wasm libraries of this checkout are not built: run scripts/build-wasm-deps.sh "
      "(its last line is the prefix, also accepted as -DSOLVANE_WASM_PREFIX=...)")
  endif()
  string(REGEX REPLACE ".*\n" "" SOLVANE_WASM_PREFIX "${solvane_prefix_out}")
endif()
set(SOLVANE_WASM_PREFIX "${SOLVANE_WASM_PREFIX}" CACHE PATH "Prefix of the wasm builds of the dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SOLVANE_WASM_PREFIX)
list(APPEND CMAKE_FIND_ROOT_PATH ${SOLVANE_WASM_PREFIX})

# pkg-config sees only the wasm prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${SOLVANE_WASM_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Debian's Emscripten runs its JavaScript optimizer with the system's acorn.
if(NOT DEFINED ENV{NODE_PATH})
  set(ENV{NODE_PATH} "/usr/share/nodejs")
endif()

# The SSE2 paths of the decoders and the renderer compile to WebAssembly's
# 128-bit SIMD through Emscripten's SSE2 header.
set(CMAKE_C_FLAGS_INIT "-msimd128 -msse2")
set(CMAKE_CXX_FLAGS_INIT "-msimd128 -msse2")
