# shellcheck shell=bash
# libopenmpt (the module player behind engine/audio) with the decoders of
# compressed samples from the prefix: mpg123 for MP3, libogg and libvorbis
# for Vorbis.
libopenmpt_source=libopenmpt

recipe_libopenmpt() { # srcdir prefix
  cd "$1"
  tc_configure "$2" \
    --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
    --without-zlib --with-mpg123 --with-ogg --with-vorbis --with-vorbisfile \
    --without-pulseaudio --without-portaudio --without-portaudiocpp --without-sdl2 \
    --without-sndfile --without-flac
  tc_make -j "$deps_jobs"
  make install
  # The decoders must really be in: configure quietly drops a library it
  # cannot find.
  grep -q 'libmpg123' "$2/lib/pkgconfig/libopenmpt.pc"
  grep -q 'vorbisfile' "$2/lib/pkgconfig/libopenmpt.pc"
}
