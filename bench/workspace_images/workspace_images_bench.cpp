// validate_image_bytes against a bare decode with the same library, on the
// same 4096 x 4096 images in the same run. The bare decode is the library's
// plain whole-image decode into one buffer in the same output format the
// check uses (PNG: the file's own sample layout; JPEG: RGB; WebP: RGB), so
// the ratio is the cost of the check's own work: signature, memory budget,
// counting allocator, row-by-row output.
#include <benchmark/benchmark.h>
#include <spng.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <webp/decode.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fixture_images.hpp"
#include "workspace/files/image_check.hpp"

namespace {

using vantoro::fixtures::Bytes;

constexpr std::uint32_t kSide = 4096;

const Bytes& png_image() {
  static const Bytes b = vantoro::fixtures::encode_png(kSide, kSide, 4, false, true);
  return b;
}
const Bytes& jpeg_image() {
  static const Bytes b = vantoro::fixtures::encode_jpeg(kSide, kSide, false, true, 90);
  return b;
}
const Bytes& webp_image() {
  static const Bytes b = vantoro::fixtures::encode_webp(kSide, kSide, false, false, true);
  return b;
}

void validate(benchmark::State& state, const Bytes& bytes) {
  for (auto _ : state) {
    auto r = vantoro::validate_image_bytes(std::span<const std::uint8_t>(bytes));
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r->width);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_Validate_PNG(benchmark::State& state) { validate(state, png_image()); }
void BM_Validate_JPEG(benchmark::State& state) { validate(state, jpeg_image()); }
void BM_Validate_WebP(benchmark::State& state) { validate(state, webp_image()); }

void BM_BareDecode_PNG(benchmark::State& state) {
  const Bytes& bytes = png_image();
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    std::size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    void* out = std::malloc(size);
    if (spng_decode_image(ctx, out, size, SPNG_FMT_PNG, 0) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
    spng_ctx_free(ctx);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_BareDecode_JPEG(benchmark::State& state) {
  const Bytes& bytes = jpeg_image();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * cinfo.output_components;
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[stride * cinfo.output_height]);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out.get() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_BareDecode_WebP(benchmark::State& state) {
  const Bytes& bytes = webp_image();
  for (auto _ : state) {
    int w = 0, h = 0;
    std::uint8_t* out = WebPDecodeRGB(bytes.data(), bytes.size(), &w, &h);
    if (out == nullptr) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    WebPFree(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

// Each pair runs back to back so that both see the same machine state.
BENCHMARK(BM_BareDecode_PNG)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Validate_PNG)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareDecode_JPEG)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Validate_JPEG)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareDecode_WebP)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Validate_WebP)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
