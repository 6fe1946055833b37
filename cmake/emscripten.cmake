# Build for WebAssembly with Debian's Emscripten (the web program viewer_web).
#   cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
# `make web` does this. The libraries built by scripts/build-wasm-deps.sh are
# found through pkg-config in SOLVANE_WASM_PREFIX (default: the script's
# cache).
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

if(NOT SOLVANE_WASM_PREFIX)
  if(DEFINED ENV{SOLVANE_WASM_CACHE})
    set(SOLVANE_WASM_PREFIX "$ENV{SOLVANE_WASM_CACHE}/prefix")
  else()
    set(SOLVANE_WASM_PREFIX "/var/cache/solvane-wasm/prefix")
  endif()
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
