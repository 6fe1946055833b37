// A device without a screen, for programs that use the window manager but
// open no window: command-line tools, fuzz targets and benchmarks. It keeps
// the screen size it is started with, queues no input and draws nowhere;
// a program that wants to see the presented pictures sets the bitmap hook.
#pragma once

#include <cstdint>

struct window_manager;

// Called by device_draw_bitmap with its arguments, when set.
using null_device_bitmap_hook = void (*)(std::int32_t dst_x, std::int32_t dst_y, std::int32_t width,
                                         std::int32_t height, std::int32_t src_x,
                                         std::int32_t src_y, std::int32_t pic_xsize,
                                         std::int32_t pic_ysize, const std::uint32_t* picture);
extern null_device_bitmap_hook null_device_on_bitmap;
