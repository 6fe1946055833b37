// The orderly ways out by signal: SIGTERM, SIGINT and SIGHUP (a closed
// terminal) only set a flag that the X11 device's next poll turns into the
// end of the main loop, so the shutdown runs in order.
#pragma once

// Installs the handlers; the program entry calls it first, so a signal
// during a slow start is kept until the main loop can end in order.
void device_catch_stop_signals();
