/*
 * Feeds generated image bytes to validate_image_bytes and compares either the format, width and
 * height it returns or the exact refusal text. Small helpers cut, pad or patch real encoded
 * images, and a table pairs each such input with its expected result. One loop walks the table,
 * builds a row's bytes when its turn comes, and branches on whether that row expects success. A
 * second table checks nearest_aspect_ratio, mostly close to the points where its answer changes.
 */
#include "workspace/files/image_check.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "fixture_images.hpp"

namespace vantoro {
namespace {

using fixtures::Bytes;

// The view carries its own length, so NUL bytes inside a string built with an explicit size are
// kept. A bare literal passed here would stop at its first NUL.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Works on its own copy, so the caller can still read the full size of the source while asking for
// part of it. A `keep` above the current size would grow the data with zeros instead.
Bytes truncated(Bytes b, std::size_t keep) {
  b.resize(keep);
  return b;
}

// The zeros go after the complete image, so the picture data stays intact and only the total
// length changes.
Bytes padded(Bytes b, std::size_t size) {
  b.resize(size, 0);
  return b;
}

// A PNG whose first IDAT byte is flipped: the chunk's CRC no longer matches.
Bytes corrupt_idat(Bytes b) {
  // Starts after the 8-byte PNG signature. The bound keeps both the 4-byte compare and the write
  // at i + 4 inside the buffer.
  for (std::size_t i = 8; i + 8 < b.size(); ++i) {
    if (std::memcmp(b.data() + i, "IDAT", 4) == 0) {
      // The chunk data begins right after the 4-byte type name. The CRC stored behind the data is
      // left alone, which is what makes the two disagree.
      b[i + 4] ^= 0xFF;
      return b;
    }
  }
  // ADD_FAILURE marks the test as failed but goes on, which a function returning a value needs,
  // because the fatal gtest macros can only return void.
  ADD_FAILURE() << "no IDAT";
  return b;
}

// A JPEG whose frame header claims `width` x `height`.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  // A genuine small JPEG is patched, so everything apart from the claimed size remains well
  // formed.
  Bytes b = fixtures::encode_jpeg(16, 16);
  // Starts after the 2-byte start-of-image marker and scans byte by byte. The last byte written is
  // i + 8, hence the bound.
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    // 0xC0 opens a baseline frame header and 0xC2 a progressive one.
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      // Two marker bytes, two length bytes and one precision byte precede the height, which comes
      // before the width. Both are big-endian: 60000 is 0xEA60, stored as EA then 60.
      b[i + 5] = static_cast<std::uint8_t>(height >> 8);
      b[i + 6] = static_cast<std::uint8_t>(height);
      b[i + 7] = static_cast<std::uint8_t>(width >> 8);
      b[i + 8] = static_cast<std::uint8_t>(width);
      return b;
    }
  }
  ADD_FAILURE() << "no SOF";
  return b;
}

// A lossless WebP whose bitstream header claims 16384 x 16384.
Bytes webp_lossless_claiming_huge() {
  Bytes b = fixtures::encode_webp(16, 16, true, true);
  // The 12-byte RIFF header is followed by the first chunk's tag. The offsets below hold only if
  // that chunk is the lossless bitstream itself.
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "VP8L");
  // Byte 21 starts 14 bits of width-1, 14 bits of height-1, alpha, version.
  std::uint32_t bits = b[21] | (b[22] << 8) | (b[23] << 16) | (std::uint32_t(b[24]) << 24);
  // Clears the low 28 bits and keeps the top four, so alpha and version survive. Each side becomes
  // 0x3FFF, that is 16383, meaning 16384 because sizes are stored minus one.
  bits = (bits & ~0x0FFFFFFFu) | 0x3FFFu | (0x3FFFu << 14);
  // Writes the four bytes back in the little-endian order in which they were read.
  for (int k = 0; k < 4; ++k) b[21 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  return b;
}

// One input with its expected outcome. When `ok` is set the loop ignores `message`; otherwise the
// call must fail with that text.
struct Case {
  std::string name;
  // A function and not the bytes themselves, so that building the table encodes nothing and the
  // large inputs are not all held in memory together.
  std::function<Bytes()> bytes;
  std::optional<ValidatedImage> ok;  // expected success
  std::string message;               // expected Validation text (exact, or prefix when `prefix`)
  bool prefix = false;
};

const std::string kDecode(kImageDecodeFailedPrefix);
// Budget refusals begin with the decode prefix but end in a fixed text, so those rows can compare
// the whole message. Built from kDecode, which therefore has to be defined first.
const std::string kBudget = kDecode + std::string(kImageBudgetExceededText);

std::vector<Case> cases() {
  using namespace fixtures;
  // An empty `{}` in the third place means that a refusal is expected. Neighbouring rows pin the
  // limits from both sides: 15 bytes is refused for its size while 16 gets as far as the decoder,
  // and exactly kMaxImageBytes passes while one byte more fails.
  std::vector<Case> c = {
      // Size bounds come before anything else.
      {"empty", [] { return Bytes{}; }, {}, std::string(kImageEmptyOrDamagedMessage)},
      {"15 bytes of a PNG",
       [] { return truncated(encode_png(16, 16), 15); },
       {},
       std::string(kImageEmptyOrDamagedMessage)},
      {"16 bytes of a PNG", [] { return truncated(encode_png(16, 16), 16); }, {}, kDecode, true},
      {"one byte over 25 MiB",
       [] { return padded(encode_png(16, 16), kMaxImageBytes + 1); },
       {},
       std::string(kImageTooLargeMessage)},
      {"exactly 25 MiB", [] { return padded(encode_png(16, 16), kMaxImageBytes); }, ValidatedImage{"png", 16, 16}, ""},
      // Signatures.
      {"plain text",
       [] { return text_bytes("just some words, not an image at all"); },
       {},
       std::string(kImageUnknownFormatMessage)},
      {"GIF",
       [] { return text_bytes(std::string("GIF89a\x10\0\x10\0\x80\0\0\0\0\0\xff\xff\xff", 19)); },
       {},
       std::string(kImageOtherEncodingMessage)},
      {"BMP",
       [] { return text_bytes(std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18)); },
       {},
       std::string(kImageOtherEncodingMessage)},
      {"TIFF",
       [] { return text_bytes(std::string("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16)); },
       {},
       std::string(kImageOtherEncodingMessage)},
      {"AVIF",
       [] {
         // The length 28 is given because the text contains NULs. The literal is split after \x1c
         // since the following "f" is a hex digit and would be read as part of the escape.
         return text_bytes(
             std::string("\0\0\0\x1c"
                         "ftypavif\0\0\0\0avifmif1miaf",
                         28));
       },
       {},
       std::string(kImageOtherEncodingMessage)},
      {"RIFF that is not WebP",
       [] { return text_bytes(std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20)); },
       {},
       std::string(kImageUnknownFormatMessage)},
      // Accepted formats and their extensions.
      {"PNG RGBA", [] { return encode_png(16, 16); }, ValidatedImage{"png", 16, 16}, ""},
      {"PNG grey interlaced", [] { return encode_png(33, 17, 1, true); }, ValidatedImage{"png", 33, 17}, ""},
      {"PNG grey+alpha", [] { return encode_png(20, 18, 2); }, ValidatedImage{"png", 20, 18}, ""},
      {"PNG RGB interlaced", [] { return encode_png(31, 29, 3, true); }, ValidatedImage{"png", 31, 29}, ""},
      {"PNG palette 1-bit interlaced", [] { return encode_png_palette(37, 21, 1, true); },
       ValidatedImage{"png", 37, 21}, ""},
      {"PNG palette 2-bit", [] { return encode_png_palette(19, 23, 2, false); }, ValidatedImage{"png", 19, 23}, ""},
      {"PNG palette 4-bit interlaced", [] { return encode_png_palette(17, 40, 4, true); },
       ValidatedImage{"png", 17, 40}, ""},
      {"PNG palette 8-bit", [] { return encode_png_palette(64, 16, 8, false); }, ValidatedImage{"png", 64, 16}, ""},
      {"JPEG baseline", [] { return encode_jpeg(40, 30); }, ValidatedImage{"jpg", 40, 30}, ""},
      {"JPEG progressive", [] { return encode_jpeg(50, 70, true); }, ValidatedImage{"jpg", 50, 70}, ""},
      {"JPEG rotated by Exif keeps its stored size", [] { return encode_jpeg(48, 16, false, false, 90, 6); },
       ValidatedImage{"jpg", 48, 16}, ""},
      {"WebP lossy", [] { return encode_webp(30, 20); }, ValidatedImage{"webp", 30, 20}, ""},
      {"WebP lossy with alpha", [] { return encode_webp(30, 20, true); }, ValidatedImage{"webp", 30, 20}, ""},
      {"WebP lossless with alpha", [] { return encode_webp(17, 19, true, true); }, ValidatedImage{"webp", 17, 19}, ""},
      {"WebP animation", [] { return encode_webp_animation(24, 20); }, ValidatedImage{"webp", 24, 20}, ""},
      // Damaged files.
      {"PNG cut in half",
       [] {
         // Half the file still holds the signature and far more than 16 bytes, so the refusal has
         // to come from decoding and not from an earlier check.
         auto b = encode_png(64, 64, 4, false, true);
         return truncated(b, b.size() / 2);
       },
       {},
       kDecode,
       true},
      {"PNG with a bad CRC", [] { return corrupt_idat(encode_png(32, 32, 3, false, true)); }, {}, kDecode, true},
      {"JPEG cut in half",
       [] {
         auto b = encode_jpeg(64, 64, false, true);
         return truncated(b, b.size() / 2);
       },
       {},
       kDecode,
       true},
      {"progressive JPEG cut in half",
       [] {
         // A progressive JPEG stores its picture in successive scans, so a cut file may still
         // yield a coarse full-size image. It must be refused all the same.
         auto b = encode_jpeg(64, 64, true, true);
         return truncated(b, b.size() / 2);
       },
       {},
       kDecode,
       true},
      {"WebP lossy cut in half",
       [] {
         auto b = encode_webp(64, 64, false, false, true);
         return truncated(b, b.size() / 2);
       },
       {},
       kDecode,
       true},
      {"WebP lossless cut in half",
       [] {
         auto b = encode_webp(64, 64, true, true, true);
         return truncated(b, b.size() / 2);
       },
       {},
       kDecode,
       true},
      {"WebP animation cut in half",
       [] {
         // Frames sit in separate chunks, so the first ones may be whole after the cut. The file
         // is still expected to fail.
         auto b = encode_webp_animation(64, 64);
         return truncated(b, b.size() / 2);
       },
       {},
       kDecode,
       true},
      // Resolution: sides under 16 are refused after a successful decode.
      {"PNG 16x15", [] { return encode_png(16, 15); }, {}, std::string(kImageTooSmallMessage)},
      {"PNG 15x16", [] { return encode_png(15, 16); }, {}, std::string(kImageTooSmallMessage)},
      {"PNG 15x15", [] { return encode_png(15, 15); }, {}, std::string(kImageTooSmallMessage)},
      {"JPEG 15x40", [] { return encode_jpeg(15, 40); }, {}, std::string(kImageTooSmallMessage)},
      {"WebP 40x15", [] { return encode_webp(40, 15); }, {}, std::string(kImageTooSmallMessage)},
      // The memory budget, decided from the header before decoding.
      {"PNG RGBA 4096x4096", [] { return encode_png(4096, 4096, 4, false, false, 1, true); },
       ValidatedImage{"png", 4096, 4096}, ""},
      {"PNG RGBA 16384x16384", [] { return encode_png(16384, 16384, 4, false, false, 1, true); }, {}, kBudget},
      {"JPEG claiming 60000x60000", [] { return jpeg_claiming(60000, 60000); }, {}, kBudget},
      {"WebP lossless claiming 16384x16384", [] { return webp_lossless_claiming_huge(); }, {}, kBudget},
  };
  return c;
}

TEST(ValidateImageBytes, ChecksInOrderWithTheirTexts) {
  for (const Case& tc : cases()) {
    SCOPED_TRACE(tc.name);
    // The span passed below does not own its data, so the bytes need a named variable that
    // outlives the call.
    const Bytes bytes = tc.bytes();
    auto got = validate_image_bytes(std::span<const std::uint8_t>(bytes));
    if (tc.ok) {
      // A fatal check, because `*got` is read next. It ends the whole test, so later rows do not
      // run after it fails.
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *tc.ok);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << got->ext << " " << got->width << "x" << got->height;
    EXPECT_EQ(got.error().kind, AppErrorKind::Validation);
    if (tc.prefix) {
      EXPECT_TRUE(got.error().message.starts_with(tc.message)) << got.error().message;
      // The prefix alone is not enough: something must follow it to say what went wrong.
      EXPECT_GT(got.error().message.size(), tc.message.size()) << "the decoder's text is missing";
    } else {
      EXPECT_EQ(got.error().message, tc.message);
    }
  }
}

TEST(NearestAspectRatio, PicksTheNearestInLogRatioEarlierOnTies) {
  struct R {
    std::uint32_t w, h;
    std::string_view want;
  };
  // The switch points are geometric means. Between 9:16 and 3:4 it is sqrt(0.5625 × 0.75) ≈
  // 0.6495, so 1000/1540 ≈ 0.6494 gives 9:16 and 1000/1539 ≈ 0.6498 gives 3:4. A plain difference
  // would switch at 0.656 and get the latter wrong. A square is equally far from 3:4 and 4:3 and
  // takes 3:4. Zero sides must also yield an answer.
  const R table[] = {
      {1080, 1440, "3:4"}, {1080, 1920, "9:16"}, {1440, 1080, "4:3"}, {1920, 1080, "16:9"}, {1000, 1000, "3:4"},
      {1001, 1000, "4:3"}, {1000, 1540, "9:16"}, {1000, 1539, "3:4"}, {1540, 1000, "16:9"}, {1539, 1000, "4:3"},
      {0, 0, "3:4"},       {0, 5, "9:16"},       {5, 0, "16:9"},      {704, 938, "3:4"},
  };
  for (const R& r : table) {
    EXPECT_EQ(nearest_aspect_ratio(r.w, r.h), r.want) << r.w << "x" << r.h;
  }
}

}  // namespace
}  // namespace vantoro
