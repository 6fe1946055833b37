// The identity string every viewer program carries, "SOLVANE-VIEWER
// <platform> <version>" (platform: x11, win32 or web). It lies in the
// program's read-only data, kept by the linker and by strip, so that
// make_issue --bundle can tell our viewers, and their version, from any
// other program. The viewers' entry files define it (SOLVANE_VIEWER_PLATFORM
// is set for the viewer programs only):
//   extern "C" __attribute__((used)) const char solvane_viewer_identity[] =
//       SOLVANE_VIEWER_IDENTITY;
#pragma once

#define SOLVANE_VIEWER_IDENTITY_PREFIX "SOLVANE-VIEWER "
#ifdef SOLVANE_VIEWER_PLATFORM
#define SOLVANE_VIEWER_IDENTITY \
  SOLVANE_VIEWER_IDENTITY_PREFIX SOLVANE_VIEWER_PLATFORM " " SOLVANE_VERSION
#endif
