# shellcheck shell=bash
# pixman (the window manager's compositing), static.
pixman_source=pixman

recipe_pixman() { # srcdir prefix
  local simd=()
  if [ "$tc_name" = wasm ]; then
    # Single-threaded: without the threads dependency pixman keeps its
    # per-thread state in plain thread-local variables, and the program
    # needs no shared memory (Emscripten's threads need a worker set-up).
    sed -i "s/dependency('threads')/dependency('', required : false)/" "$1/meson.build"
    # The plain C paths: the SIMD back ends are for x86 and ARM processors.
    simd=(-Dtimers=false -Dmmx=disabled -Dsse2=disabled -Dssse3=disabled -Dvmx=disabled
      -Darm-simd=disabled -Dneon=disabled -Da64-neon=disabled -Diwmmxt=disabled
      -Dmips-dspr2=disabled -Dloongson-mmi=disabled)
  fi
  tc_meson_setup "$1/_build" "$1" --prefix "$2" --libdir lib \
    -Ddefault_library=static -Dtests=disabled \
    -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled "${simd[@]}"
  ninja -C "$1/_build" -j "$deps_jobs"
  ninja -C "$1/_build" install
}
