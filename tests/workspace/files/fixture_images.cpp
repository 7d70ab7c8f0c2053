/*
 * Generates PNG, JPEG and WebP test images in memory. All but the palette images and flat PNG rows
 * take their pixels from one deterministic row function, so equal arguments describe equal pixels
 * in every format. Rows do not depend on each other, which lets the plain PNG and the JPEG encoder
 * work with a single row buffer, while interlaced PNG and WebP first build the whole image. Each
 * encoder copies the library's output into a vector and then releases the library's buffer. PNG
 * and WebP failures that are detected throw std::runtime_error.
 */
#include "fixture_images.hpp"

#include <spng.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vantoro::fixtures {
namespace {

// Fills one row from its coordinates alone. The generator is seeded from y, so a row comes out the
// same whether it is made alone or as part of a full image.
void fill_row(std::uint8_t* row, std::uint32_t y, std::uint32_t width, int channels, bool noise) {
  std::uint32_t state = 0x9E3779B9u ^ (y * 2654435761u);
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint8_t n = 0;
    if (noise) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Keeps five bits, so noise adds 0 to 31 to a colour sample. It is drawn once per pixel and
      // shared by that pixel's colour channels.
      n = static_cast<std::uint8_t>(state & 0x1F);
    }
    for (int c = 0; c < channels; ++c) {
      std::uint8_t v;
      if (c == 3 || (channels == 2 && c == 1)) {
        // Alpha stays between 192 and 255, so it varies without ever being fully transparent. At x
        // = 100, y = 100 the sum 200 masks to 8 and gives 247.
        v = static_cast<std::uint8_t>(255 - ((x + y) & 0x3F));  // alpha
      } else {
        // Each channel has its own slope. Without noise, x = 32 and y = 16 give 2 + 3 = 5, 4 + 2 =
        // 6 and 6 + 1 = 7 for channels 0, 1 and 2.
        v = static_cast<std::uint8_t>(((x * (c + 1)) / 16 + (y * (3 - c)) / 16 + n) & 0xFF);
      }
      row[std::size_t(x) * channels + c] = v;
    }
  }
}

// Lets unique_ptr free the context when check throws halfway through an encode.
struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// Call this only once the encode is finalized. The buffer then belongs to the caller and came from
// malloc, so it is copied and released with free.
Bytes finish_png(spng_ctx* ctx) {
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  if (buf == nullptr || err != 0) throw std::runtime_error(std::string("png encode: ") + spng_strerror(err));
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  std::free(buf);
  return out;
}

void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + spng_strerror(rc));
}

}  // namespace

std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, int channels, bool noise) {
  // Widening first keeps the product out of 32-bit arithmetic, where 65536 × 65536 would wrap to
  // 0.
  std::vector<std::uint8_t> px(std::size_t(width) * height * channels);
  for (std::uint32_t y = 0; y < height; ++y)
    fill_row(px.data() + std::size_t(y) * width * channels, y, width, channels, noise);
  return px;
}

Bytes encode_png(std::uint32_t width, std::uint32_t height, int channels, bool interlaced, bool noise,
                 int compression_level, bool flat) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
  check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, compression_level), "level");
  if (flat) check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING), "filter");
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  // Indexed directly by the channel count. Entry 0 is only a filler, and channels must be 1 to 4.
  static constexpr std::uint8_t kTypes[] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                            SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
  ihdr.color_type = kTypes[channels];
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  check(spng_set_ihdr(ctx.get(), &ihdr), "ihdr");
  // Adam7 spreads the pixels over seven passes that do not follow row order, so this path needs
  // the complete image in memory.
  if (interlaced) {
    auto px = pattern(width, height, channels, noise);
    check(spng_encode_image(ctx.get(), px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "encode");
    return finish_png(ctx.get());
  }
  // Passing no pixels with the progressive flag only starts the encode. The finalize flag makes
  // the library finish the file after the last row.
  check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
        "encode");
  std::vector<std::uint8_t> row(std::size_t(width) * channels, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (!flat) fill_row(row.data(), y, width, channels, noise);
    int rc = spng_encode_row(ctx.get(), row.data(), row.size());
    // SPNG_EOI is how the library reports that the last row was accepted, so it is not an error.
    if (rc != 0 && rc != SPNG_EOI) check(rc, "row");
  }
  return finish_png(ctx.get());
}

Bytes encode_png_palette(std::uint32_t width, std::uint32_t height, int bit_depth, bool interlaced) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = static_cast<std::uint8_t>(bit_depth);
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  check(spng_set_ihdr(ctx.get(), &ihdr), "ihdr");
  spng_plte plte{};
  // The palette has an entry for each value a sample can hold, 4 at depth 2 and 256 at depth 8, so
  // arbitrary pixel bytes never index past its end.
  plte.n_entries = 1u << bit_depth;
  for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
    plte.entries[i] = {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91),
                       static_cast<std::uint8_t>(i * 13), 0};
  }
  check(spng_set_plte(ctx.get(), &plte), "plte");
  // Samples are packed and each row is rounded up to whole bytes: 5 pixels at depth 2 are 10 bits,
  // and (10 + 7) / 8 gives 2 bytes.
  const std::size_t stride = (std::size_t(width) * bit_depth + 7) / 8;
  std::vector<std::uint8_t> px(stride * height);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / stride);
  check(spng_encode_image(ctx.get(), px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "encode");
  return finish_png(ctx.get());
}

Bytes encode_jpeg(std::uint32_t width, std::uint32_t height, bool progressive, bool noise, int quality,
                  int exif_orientation) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The standard handler ends the process on a fatal error, so the calls below have no return
  // codes to check.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that must be set first. Quality and
  // progression come after, or this call would overwrite them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (exif_orientation != 0) {
    // "Exif\0\0", little-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, 1.
    const std::uint8_t o = static_cast<std::uint8_t>(exif_orientation);
    const std::uint8_t exif[] = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0,
                                 0x12, 0x01, 3,   0,   1, 0, 0,   0,   o,    0, 0, 0, 0, 0, 0, 0};
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<std::uint8_t> row(std::size_t(width) * 3);
  // The library advances next_scanline with each row written, so it serves as both the loop
  // counter and the row's y.
  while (cinfo.next_scanline < cinfo.image_height) {
    fill_row(row.data(), cinfo.next_scanline, width, 3, noise);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // buf and len are final only after jpeg_finish_compress. Destroying the compressor does not free
  // this buffer, hence the separate free below.
  Bytes out(buf, buf + len);
  jpeg_destroy_compress(&cinfo);
  std::free(buf);
  return out;
}

Bytes encode_webp(std::uint32_t width, std::uint32_t height, bool alpha, bool lossless, bool noise) {
  const int channels = alpha ? 4 : 3;
  auto px = pattern(width, height, channels, noise);
  std::uint8_t* out = nullptr;
  std::size_t len = 0;
  const int stride = static_cast<int>(width) * channels;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (lossless) {
    len = alpha ? WebPEncodeLosslessRGBA(px.data(), w, h, stride, &out)
                : WebPEncodeLosslessRGB(px.data(), w, h, stride, &out);
  } else {
    len = alpha ? WebPEncodeRGBA(px.data(), w, h, stride, 85.0f, &out)
                : WebPEncodeRGB(px.data(), w, h, stride, 85.0f, &out);
  }
  // The simple WebP encoders report failure only as length 0, for instance when a side exceeds the
  // format's limit of 16383 pixels.
  if (len == 0) throw std::runtime_error("webp encode failed");
  Bytes bytes(out, out + len);
  WebPFree(out);
  return bytes;
}

Bytes encode_webp_animation(std::uint32_t width, std::uint32_t height) {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("anim options");
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
  if (enc == nullptr) throw std::runtime_error("anim encoder");
  WebPConfig config;
  WebPConfigInit(&config);
  int timestamp = 0;
  for (int frame = 0; frame < 2; ++frame) {
    // Only the second frame has noise, so the two differ and the encoder has no reason to merge
    // them.
    auto px = pattern(width, height, 4, frame == 1);
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = w;
    pic.height = h;
    // Must be set before the import, which uses it to choose between ARGB and YUV storage.
    pic.use_argb = 1;
    WebPPictureImportRGBA(&pic, px.data(), w * 4);
    WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  // A null frame marks the end and fixes the last frame's duration: the frames start at 0 and 100,
  // and this call passes 200, so each lasts 100 ms.
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(enc, &data)) throw std::runtime_error("anim assemble");
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

}  // namespace vantoro::fixtures
