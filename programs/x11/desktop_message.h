// A message window for a program started from a desktop menu, where
// standard error is seen by nobody: the first of zenity, kdialog and
// xmessage found on PATH shows `text` under `title`; the call returns when
// the window is closed. Returns false when none of them could be started.
#pragma once

bool show_desktop_message(const char* title, const char* text);
