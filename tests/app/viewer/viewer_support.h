// Shared set-up of the viewer's unit tests: a screen on the recording
// device with the "desktop" framebuffer, a synthetic font picture with
// known glyphs, small files in the test's working directory, and the whole
// process state put back to a fresh program's before every test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct window_manager;

extern window_manager test_wm;

// win_init on the recording device at w x h, then the root window with its
// framebuffer made current (as the viewer's start does).
void setup_screen(std::int32_t w, std::int32_t h);
// A font picture of 32 x 8 cells of cellw x cellh pixels. Code c (33..255)
// has ink in cell columns 1 .. glyph_width(c), rows 2 .. cellh - 3, with
// every third pixel shaded (200, below the drawing threshold) so that
// glyph copies show their pattern; code 46 "." is 2 wide; the other codes
// (and the space) have no ink.
void install_test_font(std::int32_t cellw, std::int32_t cellh);
std::int32_t glyph_width(std::uint8_t code);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
std::vector<std::uint32_t> framebuffer_copy();
void fill_framebuffer(std::uint32_t seed);

// Writes a picture with the reference encoders: grey (1 byte a pixel) or
// colour (R, G, B) pixels into a JPEG (cjpeg, quality 100) or a JPEG 2000
// codestream (opj_compress, lossless). False when the tool failed.
bool write_jpeg(const std::string& path, std::int32_t w, std::int32_t h,
                const std::vector<std::uint8_t>& pixels, bool grey);
bool write_j2k(const std::string& path, std::int32_t w, std::int32_t h,
               const std::vector<std::uint8_t>& rgb);
// The synthetic font of install_test_font as grey pixels of a picture.
std::vector<std::uint8_t> test_font_pixels(std::int32_t cellw, std::int32_t cellh);
