# shellcheck shell=bash
# Toolchain "fuzz": this machine with clang, instrumented like the libFuzzer
# build (scripts/fuzz.sh: coverage for libFuzzer, ASan and UBSan), so the
# fuzz targets see inside the libraries they call. OpenJPEG is linked
# statically into fuzz_j2k; libopenmpt and its decoders are shared objects,
# which the audio layer opens at run time from the lib/ folder beside
# fuzz_music_load. Assertions stay off: a library's own assert is not ours
# to fix.
tc_name=fuzz
tc_libs=(openjpeg mpg123 libogg libvorbis libopenmpt)
tc_host=""
tc_cflags="-O1 -gline-tables-only -DNDEBUG -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
tc_cxx_exceptions=""
tc_lib_kind=(--enable-shared --disable-static)

tc_check() {
  command -v clang >/dev/null && command -v clang++ >/dev/null ||
    { log "clang missing (scripts/deps/base.txt)"; return 1; }
}
tc_compiler_id() { clang --version | head -n1; }

tc_cmake() { # cmake configure arguments...
  cmake "$@" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$tc_cflags" -DCMAKE_CXX_FLAGS="$tc_cflags"
}

tc_meson_setup() { # builddir srcdir meson arguments...
  CC=clang CXX=clang++ CFLAGS="$tc_cflags" CXXFLAGS="$tc_cflags" LDFLAGS="-fsanitize=address,undefined" \
    meson setup "$1" "$2" --buildtype plain "${@:3}"
}

tc_configure() { # prefix configure arguments...
  local prefix="$1"
  shift
  env PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
    ./configure --prefix="$prefix" "${tc_lib_kind[@]}" "$@" \
    CC=clang CXX=clang++ CFLAGS="$tc_cflags" CXXFLAGS="$tc_cflags $tc_cxx_exceptions"
}

tc_make() { make "$@"; }
