#pragma once
// Image fixtures encoded at run time with the same libraries the check uses.
#include <cstdint>
#include <string>
#include <vector>

namespace vantoro::fixtures {

using Bytes = std::vector<std::uint8_t>;

// channels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA; 8 bits per sample.
// Rows are encoded one by one, so huge images need no full pixel buffer.
// `noise` adds pseudo-random detail (realistic sizes for benchmarks).
// `flat` encodes an all-zero image without filtering: the fastest way to make
// a huge but valid file.
Bytes encode_png(std::uint32_t width, std::uint32_t height, int channels = 4, bool interlaced = false,
                 bool noise = false, int compression_level = 6, bool flat = false);
// A palette (colour type 3) image with `bit_depth` 1, 2, 4 or 8.
Bytes encode_png_palette(std::uint32_t width, std::uint32_t height, int bit_depth, bool interlaced);

// `exif_orientation` 1..8 writes an Exif APP1 segment with that orientation.
Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, bool progressive = false, bool noise = false,
                  int quality = 90, int exif_orientation = 0);

Bytes encode_webp(std::uint32_t width, std::uint32_t height, bool alpha = false, bool lossless = false,
                  bool noise = false);

// A two-frame animation (libwebpmux's animation encoder).
Bytes encode_webp_animation(std::uint32_t width, std::uint32_t height);

// An RGB(A) test pattern, row-major.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, int channels, bool noise);

}  // namespace vantoro::fixtures
