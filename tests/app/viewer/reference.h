// The viewer's drawing written out plainly, step by step as the rules say,
// without clipping or shortcuts. Tests compare the library's faster paths
// against it pixel for pixel on frames where nothing leaves the framebuffer.
#pragma once

#include <cstdint>

struct window_manager;

std::int32_t ref_screen_draw_char(std::int32_t x, std::int32_t y, std::uint8_t code,
                                  window_manager* wm);
std::int32_t ref_screen_draw_string(std::int32_t x, std::int32_t y, const std::uint8_t* text,
                                    std::int32_t start, std::int32_t count, window_manager* wm);
void ref_DrawMandelSet(float x1, float x2, float y1, float y2, window_manager* wm);
// One frame of the current scene for the time step dt, drawn with the plain
// code: background (picture or fractal), text, page number and overlay.
// Advances the same state (offset, speed, animation) as redraw_scene.
void ref_draw_frame(std::int32_t dt, window_manager* wm);
