# Installation (cmake --install) and the Debian package (make deb, CPack):
#   bin/make_issue, bin/imgdecode, bin/viewer_x11
#   share/man/man1/{make_issue,viewer_x11,imgdecode}.1.gz
#   share/applications/solvane-viewer.desktop
#   share/icons/hicolor/<N>x<N>/apps/solvane-viewer.png (16 to 256 px,
#     drawn by engine/device/win32/make_icon.py like the program's icon)
#   share/solvane/demo/issue/ (the demo issue's sources)
#   share/doc/solvane/ (README, LICENSE; the package's copyright file)
# Host builds only: the Windows and web programs are shipped by
# make_issue --bundle.
if(SOLVANE_WIN32 OR SOLVANE_WEB)
  return()
endif()
include(GNUInstallDirs)

set(pkg_dir ${CMAKE_BINARY_DIR}/package)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(SOLVANE_GZIP gzip REQUIRED)

# Manual pages, with the version, compressed as Debian wants them.
set(man_pages)
foreach(page make_issue viewer_x11 imgdecode)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${pkg_dir}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${pkg_dir}/${page}.1.gz
    COMMAND ${SOLVANE_GZIP} -9nc ${pkg_dir}/${page}.1 > ${pkg_dir}/${page}.1.gz
    DEPENDS ${pkg_dir}/${page}.1)
  list(APPEND man_pages ${pkg_dir}/${page}.1.gz)
endforeach()

# The icon theme's sizes.
set(icon_sizes 16 22 24 32 48 64 128 256)
set(icons)
set(icon_script ${CMAKE_SOURCE_DIR}/engine/device/win32/make_icon.py)
foreach(size ${icon_sizes})
  set(png ${pkg_dir}/icons/${size}/solvane-viewer.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_dir}/icons/${size}
    COMMAND Python3::Interpreter ${icon_script} --png ${size} ${png}
    DEPENDS ${icon_script})
  list(APPEND icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The Debian changelog lintian asks for, compressed.
set(changelog ${pkg_dir}/changelog.gz)
file(WRITE ${pkg_dir}/changelog
  "solvane (${PROJECT_VERSION}) stable; urgency=low\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- Solvane Engine authors <solvane@example.org>  Mon, 21 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${changelog}
  COMMAND ${SOLVANE_GZIP} -9nc ${pkg_dir}/changelog > ${changelog}
  DEPENDS ${pkg_dir}/changelog)
# Debian's machine-readable copyright file: ours, MIT.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" licence_text "${licence_text}")
file(WRITE ${pkg_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: solvane\n\n"
  "Files: *\n"
  "Copyright: 2007-2026 The Solvane Engine authors\n"
  "License: MIT\n\n"
  "License: MIT\n ${licence_text}")
add_custom_target(solvane_package_files ALL DEPENDS ${man_pages} ${icons} ${changelog})

install(TARGETS make_issue imgdecode viewer_x11 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/solvane-viewer.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/issue DESTINATION ${CMAKE_INSTALL_DATADIR}/solvane/demo)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/solvane)
install(FILES ${CMAKE_SOURCE_DIR}/tools/make_issue/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/solvane RENAME make_issue.md)
install(FILES ${pkg_dir}/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/solvane)

# CPack: one Debian package, its dependencies from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Solvane Engine authors <solvane@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Solvane Engine authors <solvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "electronic magazine viewer and issue maker")
# The synopsis comes from the summary; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "viewer_x11 reads an issue of the Kalmaris magazine format (JPEG 2000
 backgrounds, a proportional image font, tracker music) on an X desktop;
 make_issue builds, checks and bundles issues from friendly sources, and
 imgdecode decodes pictures with the viewer's own loaders. The demo
 issue's sources are in /usr/share/solvane/demo/issue.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# make_issue --init and --demo take DejaVu Sans; the viewer opens libopenmpt
# and ALSA at run time for its music; --bundle strips with binutils.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libopenmpt0, libasound2, binutils")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "solvane_${PROJECT_VERSION}_amd64")
include(CPack)
