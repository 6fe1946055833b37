// Entry sequence, main loop and option file. The platform entry (main in the
// X11 program, WinMain in the Windows program) does its own first step and
// then calls engine_run(&wm), which resets the log, writes the banner, builds
// the disk table, reads the option file, starts the window manager and the
// application, runs the loop until exit_request and shuts everything down.
#pragma once

#include <cstdint>

#include "engine/options.h"

struct window_manager;
struct solvane_event;

// The program's one window manager record.
extern window_manager wm;

extern std::int32_t g_frame;        // passes of the main loop, never reset
extern std::int32_t g_skip_frames;  // 1: redraw on every fourth pass; 0: every pass
// Set by the application while nothing on the screen can change until the
// next input: an idle device may then wait longer for input than 1 ms.
extern std::int32_t g_at_rest;
// Set by the application that tells the keypad's Enter from Return: the
// devices then give it KEY_KP_ENTER (otherwise X11 and the web give code 0
// and Windows KEY_ENTER for it, as for Return).
extern std::int32_t g_keypad_enter;
extern std::int32_t option_values[OPTION_COUNT];  // -1: not given

// Application settings, read by engine_run only; each program defines them
// (the viewers in programs/window_settings.cpp).
extern const char* user_window_name;    // the window's title
extern std::int32_t user_window_xsize;  // the window's size before the option file
extern std::int32_t user_window_ysize;
extern std::int32_t user_window_flags;     // 0
extern const char* user_config_file_name;  // the option file, in the working folder

// Set by an application that adjusts its settings (the window's title) once
// the option file is read, before the window opens; null: none.
extern void (*user_prepare)();

// Callbacks the application provides.
void user_init(window_manager* wm);
// Non-zero: handled (the window tree still gets it when broadcast is set).
std::int32_t user_event_handler(solvane_event* event, window_manager* wm);
void user_screen_redraw(window_manager* wm);
void user_close(window_manager* wm);

// Resets all options to -1 and parses the option file at path (at most
// OPTION_FILE_MAX_BYTES of it; a longer file gets a log line).
void read_file_with_options(const char* path);
// option_values[index]; -1 for an index outside 0..OPTION_COUNT-1.
std::int32_t get_option(std::int32_t index);
// The window size option `index` (OPTION_WIDTH or OPTION_HEIGHT): `fallback`
// when not given; a value outside 1..MAX_WINDOW_SIZE is logged
// ("device_start(): option <name> = <v> ignored") and gives `fallback`.
std::int32_t window_size_option(std::int32_t index, std::int32_t fallback, const char* name);

// One pass: poll the device, dispatch at most one queued event, count the
// pass and redraw on redraw passes. Returns exit_request. The modal loops of
// dialogs and popup menus use it too.
std::int32_t main_loop_pass(window_manager* wm);
// Start-up, loop until exit_request, shutdown; returns g_exit_status.
std::int32_t engine_run(window_manager* wm);

// What engine_run returns: 0 unless the application sets it, e.g. when it
// could not start and ended the program without showing anything.
extern std::int32_t g_exit_status;
