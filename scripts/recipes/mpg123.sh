# shellcheck shell=bash
# mpg123's decoding library (MP3 samples in modules) alone: the programs,
# libout123 and libsyn123 are neither built nor installed. For Windows it is
# a DLL (LGPL: the archive carries it beside viewer_win32.exe, replaceable),
# installed as lib/libmpg123.dll.a and bin/libmpg123-0.dll; the other
# toolchains link it statically.
mpg123_source=mpg123

recipe_mpg123() { # srcdir prefix
  cd "$1"
  local cpu=generic_fpu tc_host="$tc_host" kind=()
  case "$tc_name" in
    mingw) cpu=x86-64 kind=(--enable-shared --disable-static) ;;
    # Plain C code paths, configured for a host the old config.sub knows.
    wasm) tc_host=i686-pc-linux-gnu ;;
  esac
  tc_configure "$2" "${kind[@]}" --with-cpu=$cpu --enable-network=no --enable-modules=no
  tc_make -j "$deps_jobs" src/libmpg123/libmpg123.la
  mkdir -p "$2/lib/pkgconfig" "$2/include"
  if [ "$tc_name" = mingw ]; then
    mkdir -p "$2/bin"
    cp src/libmpg123/.libs/libmpg123.dll.a "$2/lib/"
    cp src/libmpg123/.libs/libmpg123-0.dll "$2/bin/"
    rm -f "$2/lib/libmpg123.a"
  else
    cp -a src/libmpg123/.libs/libmpg123.a src/libmpg123/.libs/libmpg123.so* "$2/lib/" 2>/dev/null || true
    ls "$2"/lib/libmpg123.* >/dev/null
  fi
  cp src/libmpg123/mpg123.h src/libmpg123/fmt123.h "$2/include/"
  cp libmpg123.pc "$2/lib/pkgconfig/"
}
