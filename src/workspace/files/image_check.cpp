/*
 * Decides whether a byte buffer is an acceptable image and, separately, turns one into RGBA
 * pixels. Validation goes from byte-length limits to signature sniffing, then to a full decode by
 * spng, libjpeg or libwebp, and ends with the minimum side check; failures come back as an
 * AppError. The RGBA path takes the format from its caller, skips the length, signature and side
 * checks, and reports plain text. The PNG contexts of both paths share one thread-local allocation
 * budget, so each check starts by opening a fresh context that resets it. The JPEG parts depend on
 * setjmp being armed before libjpeg is called.
 */
#include "workspace/files/image_check.hpp"

#include <spng.h>
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <webp/decode.h>
#include <webp/demux.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace vantoro {
namespace {

using Bytes = std::span<const std::uint8_t>;

// None means no signature matched, while Other means a recognised but unaccepted image format;
// validate_image_bytes gives the two different messages.
enum class Sniffed { None, Png, Jpeg, Webp, Other };

// The length test comes first, so a buffer shorter than offset plus magic answers false and memcmp
// never reads past its end.
bool starts_with(Bytes b, std::size_t offset, std::string_view magic) {
  if (b.size() < offset + magic.size()) return false;
  return std::memcmp(b.data() + offset, magic.data(), magic.size()) == 0;
}

// Recognises the format from the leading bytes. Besides the three accepted
// formats, the signatures of other common image formats are known so that
// they get the "unsupported encoding" message instead of "not an image".
Sniffed sniff_format(Bytes b) {
  using namespace std::string_view_literals;
  if (starts_with(b, 0, "\x89PNG\r\n\x1a\n"sv)) return Sniffed::Png;
  if (starts_with(b, 0, "\xff\xd8\xff"sv)) return Sniffed::Jpeg;
  // RIFF is a container that WAV and AVI use too, so the form type at offset 8 must also match;
  // bytes 4 to 7 hold a length and are skipped.
  if (starts_with(b, 0, "RIFF"sv) && starts_with(b, 8, "WEBP"sv)) return Sniffed::Webp;

  // The sv suffix keeps embedded zero bytes. As a plain C string the ICO entry would have length
  // 0, and an empty magic matches every buffer.
  static constexpr std::array<std::string_view, 16> kOtherMagic = {
      "GIF87a"sv,                    // GIF
      "GIF89a"sv,                    //
      "II*\0"sv,                     // TIFF, little endian
      "MM\0*"sv,                     // TIFF, big endian
      "BM"sv,                        // BMP
      "\0\0\1\0"sv,                  // ICO
      "\0\0\2\0"sv,                  // CUR
      "qoif"sv,                      // QOI
      "\x76\x2f\x31\x01"sv,          // OpenEXR
      "#?RADIANCE"sv,                // Radiance HDR
      "farbfeld"sv,                  // farbfeld
      "DDS "sv,                      // DirectDraw Surface
      "8BPS"sv,                      // Photoshop
      "\xff\x0a"sv,                  // JPEG XL codestream
      "\0\0\0\x0cJXL \r\n\x87\n"sv,  // JPEG XL container
      "\0\0\0\x0cjP  \r\n\x87\n"sv,  // JPEG 2000
  };
  for (auto magic : kOtherMagic) {
    if (starts_with(b, 0, magic)) return Sniffed::Other;
  }
  if (starts_with(b, 0, "\xff\x4f\xff\x51"sv)) return Sniffed::Other;  // JPEG 2000 codestream
  // ISO base media (AVIF, HEIF): "ftyp" box with an image brand.
  if (starts_with(b, 4, "ftyp"sv)) {
    static constexpr std::array<std::string_view, 8> kBrands = {"avif"sv, "avis"sv, "heic"sv, "heix"sv,
                                                                "hevc"sv, "hevx"sv, "mif1"sv, "msf1"sv};
    // The box length takes bytes 0 to 3 and "ftyp" bytes 4 to 7, so the major brand stands at
    // offset 8. Other ftyp files, such as MP4 video, match no brand here and go on to the checks
    // below.
    for (auto brand : kBrands) {
      if (starts_with(b, 8, brand)) return Sniffed::Other;
    }
  }
  // Netpbm: "P1".."P7" followed by white space.
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
      (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r')) {
    // "P6" and a newline is taken as Netpbm, but "P6x" is not, because two characters alone would
    // also match ordinary text.
    return Sniffed::Other;
  }
  return Sniffed::None;
}

AppError decode_error(std::string_view decoder_text) {
  std::string message(kImageDecodeFailedPrefix);
  message += decoder_text;
  return AppError::validation(std::move(message));
}

// Used for a size computed as too large, for an allocation the hooks refuse, and for a context or
// pixel buffer that could not be allocated.
AppError budget_error() { return decode_error(kImageBudgetExceededText); }

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// ---------------------------------------------------------------------------
// Budgeted allocator for the PNG decoder. libspng's allocator hooks carry no
// user pointer, and a decode runs wholly on the calling thread, so the budget
// of the running check lives in thread-local state.

thread_local std::size_t t_budget_left = 0;
// Set when a hook refuses a request, so that decode_png can tell a refusal from damaged data; a
// failure of the system allocator itself leaves it false.
thread_local bool t_budget_hit = false;

// Each block starts with a header that records its requested size. Taking the larger of the two
// values keeps the pointer handed out aligned for every standard type: with an alignment of 16 and
// an 8-byte size_t the header is 16 bytes.
constexpr std::size_t kAllocHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                     : sizeof(std::size_t);

std::size_t* header_of(void* p) { return reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kAllocHeader); }

// Charges n to the budget, without the header, and only after malloc has succeeded, so a failed
// call leaves the balance unchanged.
void* budget_malloc(std::size_t n) {
  if (n > t_budget_left) {
    t_budget_hit = true;
    return nullptr;
  }
  void* raw = std::malloc(n + kAllocHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = n;
  t_budget_left -= n;
  return static_cast<char*>(raw) + kAllocHeader;
}

// The recorded size must be read before the block is released; it goes back to the budget, so what
// counts is memory in use at one time and not the total ever requested.
void budget_free(void* p) {
  if (p == nullptr) return;
  std::size_t* h = header_of(p);
  t_budget_left += *h;
  std::free(h);
}

// Only growth is tested against the budget. With 1000 left, growing a block from 100 to 300 needs
// 200 more and leaves 1000 + 100 - 300 = 800. When the call fails, the old block stays valid and
// charged, as the realloc contract demands.
void* budget_realloc(void* p, std::size_t n) {
  if (p == nullptr) return budget_malloc(n);
  std::size_t* h = header_of(p);
  const std::size_t old = *h;
  if (n > old && n - old > t_budget_left) {
    t_budget_hit = true;
    return nullptr;
  }
  void* raw = std::realloc(h, n + kAllocHeader);
  if (raw == nullptr) return nullptr;
  *static_cast<std::size_t*>(raw) = n;
  t_budget_left = t_budget_left + old - n;
  return static_cast<char*>(raw) + kAllocHeader;
}

// The division test catches a product that would wrap to a small number and slip past the budget;
// such a request counts as a refusal.
void* budget_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
    t_budget_hit = true;
    return nullptr;
  }
  void* p = budget_malloc(count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

struct SpngCtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

// A decoder context whose allocations count against the running
// budget (reset here); `lenient_crc` decodes past checksum errors.
SpngCtx open_png(bool lenient_crc) {
  // The counters belong to the thread and not to the context, so two contexts alive on one thread
  // would mix their accounts. Each caller here holds one and frees it on return.
  t_budget_left = kImageDecodeBudgetBytes;
  t_budget_hit = false;
  spng_alloc alloc{budget_malloc, budget_realloc, budget_calloc, budget_free};
  SpngCtx ctx(spng_ctx_new2(&alloc, 0));
  if (!ctx) return ctx;
  if (lenient_crc) spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  // 64u << 20 is 67,108,864 bytes: the limit for a single chunk and also for the chunk data the
  // context caches.
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  return ctx;
}

// Decodes each row of the PNG to prove the data is intact, and keeps only the header's width and
// height. Checksum errors follow the library's default handling here, unlike in png_rgba.
Result<Size> decode_png(Bytes bytes) {
  SpngCtx ctx = open_png(false);
  if (!ctx) return fail(budget_error());

  // The flag is looked at before the return code, because a refused allocation reaches this point
  // as an ordinary decoder error.
  auto failure = [&](int rc) -> AppError {
    if (t_budget_hit) return budget_error();
    return decode_error(spng_strerror(rc));
  };

  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0) return fail(failure(rc));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) return fail(failure(rc));

  // The whole image in the file's own sample layout, before any decoding.
  std::size_t image_bytes = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &image_bytes); rc != 0) {
    // A size too large for size_t is certainly over the budget, so it gets the budget message and
    // not the decoder's text.
    if (rc == SPNG_EOVERFLOW) return fail(budget_error());
    return fail(failure(rc));
  }
  if (image_bytes > t_budget_left) return fail(budget_error());
  // The image is charged as though it were held whole, though only one row is. A 10000 x 10000
  // image with 4 bytes per pixel takes 400,000,000 and leaves at most 136,870,912 for the
  // decoder's own allocations.
  t_budget_left -= image_bytes;

  // With the progressive flag and no output buffer this call only sets up the decode; the pixels
  // come from spng_decode_row below.
  if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE); rc != 0) {
    return fail(failure(rc));
  }
  // The pixels go through one row buffer and are dropped at once.
  const std::size_t row_bytes = image_bytes / ihdr.height;
  std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[row_bytes]);
  if (!row) return fail(budget_error());
  for (;;) {
    int rc = spng_decode_row(ctx.get(), row.get(), row_bytes);
    // SPNG_EOI arrives together with the last row, so it is the success exit; any other nonzero
    // code is a failure.
    if (rc == SPNG_EOI) break;
    if (rc != 0) return fail(failure(rc));
  }
  return Size{ihdr.width, ihdr.height};
}

// ---------------------------------------------------------------------------
// JPEG. libjpeg reports failures through longjmp; this part keeps to plain C
// objects so that nothing with a destructor lives between setjmp and longjmp.

struct JpegErrorManager {
  // Must stay the first member: libjpeg only knows a pointer to it, and the callbacks cast that
  // pointer back to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  // The check fails a file whose image data is cut short; the desktop's
  // decode shows what there is.
  bool missing_data_fails;
};

// libjpeg requires error_exit not to return. The message is formatted before the jump into the
// manager's own array, where the code after setjmp can still read it.
[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// Warnings that mean image data is missing (a cut-off file, the end marker
// included) end the decode as failures; other warnings (stray bytes between
// markers and the like) are tolerated as every viewer does.
void jpeg_emit_message(j_common_ptr cinfo, int level) {
  // Level -1 marks a warning; levels from 0 up are trace messages and are dropped.
  if (level != -1) return;
  const int code = cinfo->err->msg_code;
  const bool fails = reinterpret_cast<JpegErrorManager*>(cinfo->err)->missing_data_fails;
  if (fails && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_error_exit(cinfo);
  cinfo->err->num_warnings++;
}

// Left empty because the library's default prints to stderr.
void jpeg_output_message(j_common_ptr) {}

// The one error manager of every libjpeg decode.
void init_jpeg_errors(jpeg_decompress_struct& cinfo, JpegErrorManager& err, bool missing_data_fails) {
  // jpeg_std_error fills in every callback, so the overrides must follow it. All this has to
  // happen before jpeg_create_decompress, which can already report an error.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_error_exit;
  err.pub.emit_message = jpeg_emit_message;
  err.pub.output_message = jpeg_output_message;
  err.text[0] = '\0';
  err.missing_data_fails = missing_data_fails;
}

enum class JpegOutcome { Ok, Failed, Budget };

// Carries the result out of the setjmp region as plain data. It belongs to the caller, so what is
// written there is still valid after a longjmp.
struct JpegRun {
  JpegOutcome outcome = JpegOutcome::Failed;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  char text[JMSG_LENGTH_MAX] = {};
};

// Decodes all scanlines into a reused buffer and reports through run, leaving AppError strings to
// decode_jpeg, outside the reach of longjmp. Each exit destroys the decompressor.
void run_jpeg(const std::uint8_t* data, std::size_t size, JpegRun* run) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  init_jpeg_errors(cinfo, err, true);
  if (setjmp(err.jump) != 0) {
    std::memcpy(run->text, err.text, sizeof(run->text));
    run->outcome = JpegOutcome::Failed;
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // With TRUE, a stream that holds only tables already ends in jpeg_error_exit, so this branch is
  // a fallback.
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(run->text, sizeof(run->text), "JPEG datastream contains no image");
    run->outcome = JpegOutcome::Failed;
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  // Fills in the output dimensions without starting the decode, so the budget can be tested before
  // the large allocations.
  jpeg_calc_output_dimensions(&cinfo);

  // Memory needed before any scan is decoded: the decoded image, plus the
  // whole-image coefficient buffers that multi-scan (progressive) files need.
  const std::uint64_t image_bytes =
      std::uint64_t{cinfo.output_width} * cinfo.output_height * static_cast<std::uint64_t>(cinfo.out_color_components);
  std::uint64_t coef_bytes = 0;
  if (cinfo.progressive_mode || jpeg_has_multiple_scans(&cinfo)) {
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
      const jpeg_component_info& comp = cinfo.comp_info[ci];
      // For a progressive 4000 x 3000 file with halved chroma there are 500 x 375 luma blocks and
      // twice 250 x 188 chroma blocks, 281,500 in all. At 64 coefficients of 2 bytes that is
      // 36,032,000 bytes, on top of 36,000,000 for the RGB image.
      coef_bytes += std::uint64_t{comp.width_in_blocks} * comp.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    }
  }
  if (image_bytes + coef_bytes > kImageDecodeBudgetBytes) {
    run->outcome = JpegOutcome::Budget;
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  // The library's own ceiling on what it allocates for the decode.
  cinfo.mem->max_memory_to_use = static_cast<long>(kImageDecodeBudgetBytes - image_bytes);

  jpeg_start_decompress(&cinfo);
  const JDIMENSION row_stride = cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components);
  const int rows = cinfo.rec_outbuf_height > 0 ? cinfo.rec_outbuf_height : 1;
  // Taken from libjpeg's image pool, so the library releases it and no cleanup is needed when an
  // error jumps out of the loop.
  JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, row_stride,
                                                 static_cast<JDIMENSION>(rows));
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_scanlines(&cinfo, buffer, static_cast<JDIMENSION>(rows));
  }
  // Reads on to the end marker, so a file that lacks only that marker still raises the
  // missing-data warning and fails.
  jpeg_finish_decompress(&cinfo);
  run->width = cinfo.image_width;
  run->height = cinfo.image_height;
  run->outcome = JpegOutcome::Ok;
  jpeg_destroy_decompress(&cinfo);
}

Result<Size> decode_jpeg(Bytes bytes) {
  JpegRun run;
  run_jpeg(bytes.data(), bytes.size(), &run);
  switch (run.outcome) {
    case JpegOutcome::Ok:
      return Size{run.width, run.height};
    case JpegOutcome::Budget:
      return fail(budget_error());
    case JpegOutcome::Failed:
      break;
  }
  return fail(decode_error(run.text));
}

// ---------------------------------------------------------------------------
// WebP. libwebp has no allocator hook; the budget is the output image plus the
// decoder's whole-image working buffers, computed from the header.

std::string_view webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data (file is truncated)";
  }
  // The switch has no default; this line serves values outside the listed ones.
  return "unknown error";
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};

// Decodes every frame, so damage in a late frame rejects the file. At 4 bytes per pixel and two
// canvases, 8000 x 8000 needs 512,000,000 bytes and passes, while 8200 x 8200 needs 537,920,000
// and is refused.
Result<Size> decode_webp_animation(Bytes bytes, const WebPBitstreamFeatures& features) {
  const std::uint64_t canvas = std::uint64_t(features.width) * std::uint64_t(features.height) * 4;
  // The decoder keeps the current and the previous canvas.
  if (canvas * 2 > kImageDecodeBudgetBytes) return fail(budget_error());
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return fail(decode_error("animation decoder unavailable"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(WebPAnimDecoderNew(&data, &options));
  if (!dec) return fail(decode_error("invalid animation"));
  while (WebPAnimDecoderHasMoreFrames(dec.get())) {
    // GetNext points this at memory owned by the decoder, so it must not be freed here.
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
      return fail(decode_error("animation frame could not be decoded"));
    }
  }
  return Size{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

Result<Size> decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features;
  if (VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &features); st != VP8_STATUS_OK) {
    return fail(decode_error(webp_status_text(st)));
  }
  if (features.width <= 0 || features.height <= 0)
    return fail(decode_error(webp_status_text(VP8_STATUS_BITSTREAM_ERROR)));
  // Animations have to leave here, since WebPDecode below handles still images only.
  if (features.has_animation) return decode_webp_animation(bytes, features);

  const std::uint64_t pixels = std::uint64_t(features.width) * std::uint64_t(features.height);
  const int channels = features.has_alpha ? 4 : 3;
  const std::uint64_t out_bytes = pixels * static_cast<std::uint64_t>(channels);
  // Lossless streams decode into a whole-image ARGB buffer first; lossy ones
  // with alpha keep a whole alpha plane.
  const std::uint64_t work_bytes = features.format == 2 ? pixels * 4 : (features.has_alpha ? pixels : 0);
  if (out_bytes + work_bytes > kImageDecodeBudgetBytes) return fail(budget_error());

  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[out_bytes]);
  if (!out) return fail(budget_error());
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(decode_error("decoder unavailable"));
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  // Tells libwebp that the pixels belong to the caller: it writes into out, and WebPFreeDecBuffer
  // leaves that memory to the unique_ptr.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.get();
  config.output.u.RGBA.stride = features.width * channels;
  config.output.u.RGBA.size = out_bytes;
  VP8StatusCode st = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (st != VP8_STATUS_OK) return fail(decode_error(webp_status_text(st)));
  return Size{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

// ---------------------------------------------------------------------------
// Decoding to RGBA, with the same wrappers.

using Picture = std::expected<RgbaPicture, std::string>;

// The sides come in as 64-bit values so the product is not cut to 32 bits. A square of 11585 needs
// 536,848,900 bytes and fits, one of 11586 needs 536,941,584 and does not. A zero side is refused
// as well.
bool rgba_within_budget(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width * height * 4 <= kImageDecodeBudgetBytes;
}

// The picture is measured as RGBA before its vector is allocated. That vector is not charged to
// the thread's budget, which here limits only the decoder's own allocations.
Picture png_rgba(Bytes bytes) {
  SpngCtx ctx = open_png(true);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()))
    return std::unexpected(std::string(spng_strerror(rc)));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return std::unexpected(std::string(spng_strerror(rc)));
  if (!rgba_within_budget(ihdr.width, ihdr.height)) return std::unexpected(std::string(kImageBudgetExceededText));
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
    return std::unexpected(std::string(spng_strerror(rc)));
  RgbaPicture out{ihdr.width, ihdr.height, std::vector<std::uint8_t>(size)};
  // SPNG_DECODE_TRNS applies the file's tRNS transparency, so it ends up in the alpha channel.
  if (int rc = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return std::unexpected(std::string(spng_strerror(rc)));
  }
  return out;
}

Picture jpeg_rgba(Bytes bytes) {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  init_jpeg_errors(cinfo, err, false);
  // Everything that must survive a longjmp lives outside this frame's locals
  // that change after setjmp.
  auto out = std::make_unique<RgbaPicture>();
  auto row = std::make_unique<std::vector<std::uint8_t>>();
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string(err.text));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg can turn YCCK into CMYK but neither into RGB, so those files are converted by hand
  // below. The others use libjpeg-turbo's RGBA output, whose four bytes per pixel match the
  // result's layout.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!rgba_within_budget(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::string(kImageBudgetExceededText));
  }
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->pixels.resize(std::size_t(out->width) * out->height * 4);
  row->resize(std::size_t(cinfo.output_width) * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* dest = out->pixels.data() + std::size_t(cinfo.output_scanline) * out->width * 4;
    // CMYK rows need an intermediate buffer for the conversion; RGBA rows are written straight
    // into their place in the result.
    JSAMPROW target = cmyk ? row->data() : dest;
    jpeg_read_scanlines(&cinfo, &target, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted; plain CMYK is converted the same way
      // after inverting it.
      const bool inverted = cinfo.saw_Adobe_marker;
      for (std::uint32_t x = 0; x < out->width; ++x) {
        int c = (*row)[x * 4], m = (*row)[x * 4 + 1], y = (*row)[x * 4 + 2], k = (*row)[x * 4 + 3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // With inverted values, where 255 means no ink, each colour is its channel scaled by
        // black: 200 and 128 give 200 * 128 / 255 = 100. Plain CMYK storing 55 and 127 is first
        // inverted to the same 200 and 128.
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

// Stills go through the animation decoder too, which treats them as one frame and yields a full
// canvas in RGBA. Only the first frame is requested, so damage in later frames need not show.
Picture webp_rgba(Bytes bytes) {
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(std::string("WebP decoder version mismatch"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(std::string("invalid WebP data"));
  }
  if (!rgba_within_budget(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height))) {
    return std::unexpected(std::string(kImageBudgetExceededText));
  }
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(WebPAnimDecoderNew(&data, &options));
  if (!dec) return std::unexpected(std::string("invalid WebP data"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return std::unexpected(std::string("invalid WebP data"));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || frame == nullptr) {
    return std::unexpected(std::string("WebP decoding failed"));
  }
  RgbaPicture out{info.canvas_width, info.canvas_height, {}};
  // The frame belongs to the decoder and goes away with it, so the pixels are copied before dec is
  // destroyed.
  out.pixels.assign(frame, frame + std::size_t(info.canvas_width) * info.canvas_height * 4);
  return out;
}

}  // namespace

std::expected<RgbaPicture, std::string> decode_image_rgba(std::span<const std::uint8_t> bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return png_rgba(bytes);
    case ImageFormat::Jpeg:
      return jpeg_rgba(bytes);
    case ImageFormat::Webp:
      return webp_rgba(bytes);
  }
  // Reached only by a value outside the enumerators, for instance one produced by a cast.
  return std::unexpected(std::string("unknown image format"));
}

Result<ValidatedImage> validate_image_bytes(std::span<const std::uint8_t> bytes) {
  // Both limits are inclusive: 16 bytes and 26,214,400 bytes go on to the signature check.
  if (bytes.size() < kMinImageBytes) return fail(AppError::validation(std::string(kImageEmptyOrDamagedMessage)));
  if (bytes.size() > kMaxImageBytes) return fail(AppError::validation(std::string(kImageTooLargeMessage)));

  // A starting value only, since a Result must hold something; each case that leaves the switch by
  // break replaces it.
  Result<Size> size = fail(AppError::validation(std::string(kImageUnknownFormatMessage)));
  std::string_view ext;
  switch (sniff_format(bytes)) {
    case Sniffed::None:
      return fail(AppError::validation(std::string(kImageUnknownFormatMessage)));
    case Sniffed::Other:
      return fail(AppError::validation(std::string(kImageOtherEncodingMessage)));
    case Sniffed::Png:
      ext = "png";
      size = decode_png(bytes);
      break;
    case Sniffed::Jpeg:
      ext = "jpg";
      size = decode_jpeg(bytes);
      break;
    case Sniffed::Webp:
      ext = "webp";
      size = decode_webp(bytes);
      break;
  }
  if (!size) return fail(std::move(size.error()));
  // One short side is enough to refuse: 16 x 16 passes, 15 x 4000 does not.
  if (size->width < kMinImageSide || size->height < kMinImageSide) {
    return fail(AppError::validation(std::string(kImageTooSmallMessage)));
  }
  return ValidatedImage{std::string(ext), size->width, size->height};
}

// Views the same memory as unsigned bytes without copying, so the caller's buffer must stay alive
// during the call.
Result<ValidatedImage> validate_image_bytes(std::string_view bytes) {
  return validate_image_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string_view nearest_aspect_ratio(std::uint32_t width, std::uint32_t height) {
  struct Candidate {
    std::string_view name;
    double target;
  };
  // The order decides ties. A square has log ratio 0 and lies about 0.2877 from both 3:4 and 4:3,
  // so the earlier 3:4 wins.
  const std::array<Candidate, 4> candidates = {{
      {"3:4", std::log(3.0 / 4.0)},
      {"9:16", std::log(9.0 / 16.0)},
      {"4:3", std::log(4.0 / 3.0)},
      {"16:9", std::log(16.0 / 9.0)},
  }};
  // Keeps the division and the logarithm finite when a side is 0.
  const double w = width == 0 ? 1.0 : static_cast<double>(width);
  const double h = height == 0 ? 1.0 : static_cast<double>(height);
  const double r = std::log(w / h);
  std::string_view best = candidates[0].name;
  double best_distance = std::abs(r - candidates[0].target);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double d = std::abs(r - candidates[i].target);
    // A later candidate must be nearer by more than 1e-9, so rounding noise in the logarithms
    // cannot overturn a tie. For 1200 x 1000 the distance falls from about 0.470 at 3:4 to 0.105
    // at 4:3, which is then kept.
    if (d < best_distance - 1e-9) {
      best = candidates[i].name;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace vantoro
