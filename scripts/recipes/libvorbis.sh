# shellcheck shell=bash
# libvorbis and libvorbisfile (Vorbis samples in modules), against the
# prefix's libogg.
libvorbis_source=libvorbis

recipe_libvorbis() { # srcdir prefix
  cd "$1"
  tc_configure "$2" --disable-docs --disable-examples --disable-oggtest \
    OGG_CFLAGS="-I$2/include" OGG_LIBS="-L$2/lib -logg"
  tc_make -j "$deps_jobs"
  make install
}
