# Programs handed to readers carry the target property SOLVANE_SHIPPED; they
# link the libraries named here statically, so that a desktop with the X
# libraries and the C library runs them as they are. Every other program
# links the same libraries as shared objects.
#   solvane_static_when_shipped(PkgConfig::OPENJP2 libopenjp2.a m)
# Without the static archive the shipped programs link the shared one too.
# SOLVANE_STATIC_SHIPPED=OFF (the Debian package, make deb) links them as
# shared libraries there too, as Debian wants.
option(SOLVANE_STATIC_SHIPPED "Link OpenJPEG and pixman into the programs handed to readers" ON)
function(solvane_static_when_shipped target archive)
  if(SOLVANE_WIN32 OR NOT SOLVANE_STATIC_SHIPPED)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${archive}" id)
  find_library(SOLVANE_STATIC_${id} NAMES ${archive})
  if(NOT SOLVANE_STATIC_${id})
    message(STATUS "${archive} not found: shipped programs need the shared library")
    return()
  endif()
  get_target_property(shared ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT shared)
    set(shared "")
  endif()
  set(static ${SOLVANE_STATIC_${id}} ${ARGN})
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES
    "$<IF:$<BOOL:$<TARGET_PROPERTY:SOLVANE_SHIPPED>>,${static},${shared}>")
endfunction()
