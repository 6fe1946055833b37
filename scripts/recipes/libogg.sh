# shellcheck shell=bash
# libogg (the container of Vorbis samples).
libogg_source=libogg

recipe_libogg() { # srcdir prefix
  cd "$1"
  tc_configure "$2"
  tc_make -j "$deps_jobs"
  make install
}
