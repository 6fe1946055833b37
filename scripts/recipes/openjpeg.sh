# shellcheck shell=bash
# OpenJPEG (the JPEG 2000 loader's decoder): the library alone, static.
openjpeg_source=openjpeg2

recipe_openjpeg() { # srcdir prefix
  tc_cmake -S "$1" -B "$1/_build" -G Ninja \
    -DCMAKE_INSTALL_PREFIX="$2" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF \
    -DBUILD_JPIP=OFF -DBUILD_JAVA=OFF -DBUILD_THIRDPARTY=OFF
  cmake --build "$1/_build" -j "$deps_jobs"
  cmake --install "$1/_build"
  # A static library needs OPJ_STATIC so the header declares no dllimport.
  local pc="$2/lib/pkgconfig/libopenjp2.pc"
  grep -q OPJ_STATIC "$pc" || sed -i 's/^Cflags:\(.*\)$/Cflags:\1 -DOPJ_STATIC/' "$pc"
}
