// The X11 programs' common entry step, for their main: the stop signals
// are caught, the command line is kept in the window manager record, the
// main loop redraws on every fourth pass, and the engine's start-up
// sequence, main loop and shutdown run. Returns engine_run's status.
#pragma once

#include <cstdint>

struct window_manager;

std::int32_t device_x11_run(int argc, char** argv, window_manager* wm);
