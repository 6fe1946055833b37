// The smallest module with a Vorbis-compressed sample: an XM file whose one
// sample is stored as an Ogg Vorbis stream (the "OXM" form that libopenmpt's
// XM reader recognises), encoded here with libvorbisenc.
#pragma once

#include <cstdint>
#include <vector>

// One channel, one pattern of 16 rows at speed 6 and 125 BPM (about 1.9 s):
// row 0 plays a 16-bit mono sample holding half a second of a sine wave at
// 0.5 of full scale, Vorbis-encoded. Empty when the encoder fails.
std::vector<std::uint8_t> make_vorbis_module();
