// Scene rendering and scrolling: every frame draws the background, the text
// lines inside the visible band (faded in at the top and out at the
// bottom), the page number and the foreground overlay. The text offset is a
// float moved by a speed in pixels per second that decays linearly to rest.
#pragma once

#include <cstdint>

struct window_manager;
struct image;

constexpr std::int32_t TEXT_TOP = 88;       // row of line 0 at offset 0
constexpr std::int32_t TEXT_FADE_TOP = 72;  // lines fade in from here
constexpr std::int32_t TEXT_FADE = 16;      // rows of each fade
constexpr std::uint32_t SELECT_COLOR = 0xFF828282u;
constexpr std::int32_t PAGE_NUMBER_Y = 7;
constexpr std::int32_t PAGE_NUMBER_MARGIN = 11;

extern float yoffset;       // scroll offset in pixels
extern float y_speed;       // pixels per second, positive moves the text up
extern float y_fade_speed;  // deceleration, 60 pixels per second per second
extern std::int32_t prev_time;
extern std::int32_t page_size;
extern std::int32_t selected_line;  // among the selectable menu lines, -1 none
extern std::int32_t font_select_y;  // pointer row for the menu selection, -1 none

// Layout of the text band for the current framebuffer and scene.
struct text_layout {
  std::int32_t pitch;       // chary - y_dec
  std::int32_t bottom;      // dd_ysize - chary - 16
  std::int32_t view;        // bottom - 88
  std::int32_t max_offset;  // pitch * lines - view
};
text_layout current_layout(window_manager* wm);
// Opacity of a line drawn at row y.
std::int32_t line_opacity(std::int32_t y, std::int32_t bottom);
// The page number text "current/total" into buf (at least 32 bytes).
void format_page_number(char* buf, float offset, std::int32_t pitch, std::int32_t line_count,
                        std::int32_t view);

// The menu's selectable lines (neither headings nor empty): how many the
// current text has, and the text line that holds selectable line n (-1 when
// there is none).
std::int32_t selectable_count();
std::int32_t selectable_text_line(std::int32_t n);

// The time from tick `earlier` to `now` in 1/1024 s; ticks that went
// backwards (local midnight, the clock set back) count as no time.
std::int32_t frame_steps(std::uint32_t earlier, std::uint32_t now, std::uint32_t per_second);
// The time step since the previous frame in 1/1024 s; prev_time moves on.
std::int32_t frame_time_step();
void redraw_scene(window_manager* wm);
void screen_draw_text(std::int32_t dt, window_manager* wm);
void position_control(window_manager* wm);
void page_up(window_manager* wm);
void page_down(window_manager* wm);

// One row of grey values mixed into dst through their weights: weight 0
// keeps the pixel, others give each channel (old * (256 - w) + grey * w) >> 8
// with top byte 0.
void mix_grey_row(std::uint32_t* dst, const std::uint8_t* grey, const std::uint8_t* weight,
                  std::int32_t n);

// Mixes a grey picture through its mask into the current framebuffer with
// its top-left corner at (x, y), like grayscale_draw_image_with_alpha, but
// only where it lies inside the framebuffer.
void draw_overlay(std::int32_t x, std::int32_t y, const image* picture, const image* mask,
                  window_manager* wm);
