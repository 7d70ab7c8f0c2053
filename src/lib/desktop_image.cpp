/*
 * Turns a PNG, JPEG or WebP file on disk into 8-bit RGBA pixels, or into an error text. The
 * extension alone picks the decoder; then the file is read whole, under a size cap, and handed
 * over as a byte vector. Each decoder reads the picture's dimensions first and checks them against
 * the shared budget before it makes room for pixels. Library failures come back as the error
 * string of the expected value.
 */
#include "lib/desktop_image.hpp"

#include <jpeglib.h>
#include <spng.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "lib/desktop_files.hpp"
#include "support/text.hpp"
#include "workspace/image_check.hpp"

namespace vantoro {

namespace {

using Rgba = shell::RgbaImage;
using Decoded = std::expected<Rgba, std::string>;

// The decoded picture must fit the decoder budget.
bool within_budget(std::uint64_t width, std::uint64_t height) {
  // The product is taken in 64 bits: 4000 x 3000 needs 48,000,000 bytes. PNG limits a side to
  // 2^31-1, so even its largest header cannot wrap the sum. A zero side is refused.
  return width > 0 && height > 0 && width * height * 4 <= kImageDecodeBudgetBytes;
}

Decoded decode_png(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  // A chunk whose checksum does not match is still used, critical or ancillary, so such a file is
  // not refused for that alone.
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()))
    return std::unexpected(std::string(spng_strerror(rc)));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return std::unexpected(std::string(spng_strerror(rc)));
  // The header is enough for this test, so an oversized picture is turned away before the pixel
  // vector below is allocated.
  if (!within_budget(ihdr.width, ihdr.height)) return std::unexpected(std::string(kImageBudgetExceededText));
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
    return std::unexpected(std::string(spng_strerror(rc)));
  Rgba out{ihdr.width, ihdr.height, std::vector<std::uint8_t>(size)};
  // The TRNS flag applies a tRNS chunk to the alpha channel; without it, transparency stored that
  // way would be lost.
  if (int rc = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return std::unexpected(std::string(spng_strerror(rc)));
  }
  return out;
}

struct JpegError {
  // Must stay the first member: jpeg_fail casts the jpeg_error_mgr pointer that libjpeg holds back
  // to a JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {0};
};

// Stands in for libjpeg's default error exit, which ends the process. It must not return, so it
// saves the message in text and jumps back to the setjmp in decode_jpeg.
void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

Decoded decode_jpeg(const std::vector<std::uint8_t>& bytes) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // Everything that must survive a longjmp lives outside this frame's locals
  // that change after setjmp.
  auto out = std::make_unique<Rgba>();
  auto row = std::make_unique<std::vector<std::uint8_t>>();
  // Set before the first libjpeg call that can fail. Because cinfo starts zeroed, the destroy call
  // here also works when creation itself failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string(err.text));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg has no conversion from these two colour spaces to RGB, so they are decoded to CMYK and
  // converted by hand below.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!within_budget(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string(kImageBudgetExceededText));
  }
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->pixels.resize(std::size_t(out->width) * out->height * 4);
  row->resize(std::size_t(cinfo.output_width) * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Computed before the read, because jpeg_read_scanlines advances output_scanline.
    std::uint8_t* dest = out->pixels.data() + std::size_t(cinfo.output_scanline) * out->width * 4;
    JSAMPROW target = cmyk ? row->data() : dest;
    jpeg_read_scanlines(&cinfo, &target, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted; plain CMYK is converted the same way
      // after inverting it.
      const bool inverted = cinfo.saw_Adobe_marker;
      for (std::uint32_t x = 0; x < out->width; ++x) {
        int c = (*row)[x * 4], m = (*row)[x * 4 + 1], y = (*row)[x * 4 + 2], k = (*row)[x * 4 + 3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // By now 255 means no ink. Plain samples c=55, k=127 become 200 and 128, and 200 * 128 /
        // 255 gives red 100.
        dest[x * 4] = static_cast<std::uint8_t>(c * k / 255);
        dest[x * 4 + 1] = static_cast<std::uint8_t>(m * k / 255);
        dest[x * 4 + 2] = static_cast<std::uint8_t>(y * k / 255);
        dest[x * 4 + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return std::move(*out);
}

Decoded decode_webp(const std::vector<std::uint8_t>& bytes) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(std::string("WebP decoder version mismatch"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(std::string("invalid WebP data"));
  }
  // Checked ahead of WebPAnimDecoderNew, which allocates canvas-sized buffers.
  if (!within_budget(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height))) {
    return std::unexpected(std::string(kImageBudgetExceededText));
  }
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &options),
                                                                   WebPAnimDecoderDelete);
  if (!dec) return std::unexpected(std::string("invalid WebP data"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return std::unexpected(std::string("invalid WebP data"));
  uint8_t* frame = nullptr;
  int timestamp = 0;
  // Called once, so an animation yields its first frame and a still image its single one.
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || frame == nullptr) {
    return std::unexpected(std::string("WebP decoding failed"));
  }
  Rgba out{info.canvas_width, info.canvas_height, {}};
  // The frame buffer belongs to the decoder and goes away with it, hence the copy.
  out.pixels.assign(frame, frame + std::size_t(info.canvas_width) * info.canvas_height * 4);
  return out;
}

}  // namespace

std::expected<shell::RgbaImage, std::string> decode_image_file_rgba(const std::filesystem::path& path) {
  // The dot is dropped and case ignored: "Photo.JPG" gives "jpg". A name ending in a bare dot
  // gives an empty string, handled like no extension.
  const std::string ext = path.has_extension() ? ascii_lower(path.extension().string().substr(1)) : std::string();
  // Settled before the file is opened, so an unsupported extension costs no read. Contents are not
  // consulted: a PNG named .jpg goes to the JPEG decoder and fails there.
  enum class Kind { Png, Jpeg, Webp } kind;
  if (ext == "png")
    kind = Kind::Png;
  else if (ext == "jpg" || ext == "jpeg")
    kind = Kind::Jpeg;
  else if (ext == "webp")
    kind = Kind::Webp;
  else
    return std::unexpected("不支持的图片格式：" + (ext.empty() ? std::string("无扩展名") : ext));

  // The budget bounds the file too: no encoded picture worth decoding is
  // larger than its decoded form.
  auto bytes = read_regular_file(path, kImageDecodeBudgetBytes);
  if (!bytes) {
    if (bytes.error().not_regular) return std::unexpected(std::string("不是普通文件"));
    return std::unexpected(bytes.error().error.message());
  }
  switch (kind) {
    case Kind::Png:
      return decode_png(*bytes);
    case Kind::Jpeg:
      return decode_jpeg(*bytes);
    case Kind::Webp:
      return decode_webp(*bytes);
  }
  return std::unexpected(std::string("unreachable"));
}

}  // namespace vantoro
