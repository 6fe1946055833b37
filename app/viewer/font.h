// The image font: 256 character cells cut out of a grayscale picture
// (32 columns by 8 rows, one cell per Windows-1251 code), each measured for
// its ink so that every character has its own width; drawing of characters
// and strings into the current framebuffer with the markup effects of "#"
// (bold, highlight) and "^" (dotted rule).
#pragma once

#include <cstdint>

struct window_manager;
struct image;

extern image* font;                // the font picture, grayscale
extern std::int32_t charx;         // cell width in pixels
extern std::int32_t chary;         // cell height = line height
extern std::int8_t csize[256];     // ink width of every character
extern std::int32_t cptr[256];     // byte index of each character's ink in the picture
constexpr std::int32_t empty = 2;  // gap between characters
extern std::uint32_t text_color;   // glyph colour, set per line by the renderer
extern std::int32_t font_bold;     // non-zero: glyph pixels are doubled to the right
extern std::int32_t text_center;   // non-zero while the scene centres its lines
extern std::int32_t linesize;      // width of the text column in pixels

// A pixel brighter than FONT_MEASURE_INK counts for a character's width;
// only pixels brighter than FONT_DRAW_INK are drawn.
constexpr std::uint8_t FONT_MEASURE_INK = 5;
constexpr std::uint8_t FONT_DRAW_INK = 250;

constexpr std::uint8_t CHAR_HIGHLIGHT = 35;  // "#"
constexpr std::uint8_t CHAR_RULE = 94;       // "^"
constexpr std::uint8_t CHAR_ELLIPSIS = 133;
constexpr std::uint32_t RULE_COLOR = 0xFF505050u;

// Loads the picture with the JPEG loader (grayscale) and measures its cells.
// Returns 1 on success; 0 (with a log line) when the picture is missing or
// unusable, in which case `font` is null and nothing may be drawn.
std::int32_t load_font(const char* path, std::int32_t columns, std::int32_t rows);
// Measures the cells of an already loaded picture (`font`); 1 on success,
// 0 when there is no picture or it is too small to give every cell a pixel.
std::int32_t measure_font(std::int32_t columns, std::int32_t rows);
void close_font();

std::int32_t get_char_size(std::uint8_t code);
// Sum of width + gap over text[start] .. text[start + count - 1], stopping at
// a zero byte; zero-width characters add nothing.
std::int32_t get_string_size(const std::uint8_t* text, std::int32_t start, std::int32_t count,
                             window_manager* wm);

// Draws one character with its top-left corner at (x, y); returns its
// advance without the gap. Pixels outside the framebuffer are not touched.
std::int32_t screen_draw_char(std::int32_t x, std::int32_t y, std::uint8_t code,
                              window_manager* wm);
std::int32_t screen_draw_string(std::int32_t x, std::int32_t y, const std::uint8_t* text,
                                std::int32_t start, std::int32_t count, window_manager* wm);
std::int32_t grayscale_img_draw_char(std::int32_t x, std::int32_t y, std::uint8_t code, image* img,
                                     window_manager* wm);
std::int32_t grayscale_img_draw_string(std::int32_t x, std::int32_t y, const std::uint8_t* text,
                                       std::int32_t start, std::int32_t count, image* img,
                                       window_manager* wm);
