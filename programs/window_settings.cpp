// The viewer programs' window: the issue's title and the screen size before
// the option file is read (engine/main_loop.h). Tests of the engine and the
// viewer link these too, so that they run with the programs' settings.
#include "app/issue/issue.h"
#include "engine/main_loop.h"

const char* user_window_name = "Kalmaris #4 (2007)";
std::int32_t user_window_xsize = 640;
std::int32_t user_window_ysize = 480;
std::int32_t user_window_flags = 0;
const char* user_config_file_name = issue::config_file;
