#pragma once
// The one check that every imported or downloaded image passes, and the
// native aspect ratio of an image.
//
// `validate_image_bytes` accepts 16 bytes to 25 MiB of PNG, JPEG or WebP
// (recognised by content, never by name), decodes the whole image and
// requires at least 16 x 16 pixels. Decoding works under a memory budget of
// 512 MiB: the decoded image's size is computed from the header before any
// pixel is decoded, and for PNG every allocation of the decoder is counted
// against the same budget. Pixels are dropped as they are decoded; only the
// extension and the size survive. No EXIF orientation is applied: the size is
// the one stored in the file. Pure; safe on any thread.
//
// `decode_image_rgba` decodes a whole picture to 8-bit RGBA with the same
// codec wrappers (for the desktop's clipboard), under the same budget for the
// decoded picture.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace vantoro {

inline constexpr std::size_t kMinImageBytes = 16;
inline constexpr std::size_t kMaxImageBytes = 26'214'400;            // 25 MiB, inclusive
inline constexpr std::size_t kImageDecodeBudgetBytes = 536'870'912;  // 512 MiB
inline constexpr std::uint32_t kMinImageSide = 16;

inline constexpr std::string_view kImageEmptyOrDamagedMessage = "图片文件为空或已损坏";
inline constexpr std::string_view kImageTooLargeMessage = "单张图片体积不能超过 25MB";
inline constexpr std::string_view kImageUnknownFormatMessage = "不支持的图片格式（仅支持 PNG / JPG / WebP）";
inline constexpr std::string_view kImageOtherEncodingMessage = "不支持的图片编码格式（仅支持 PNG / JPG / WebP）";
inline constexpr std::string_view kImageDecodeFailedPrefix = "图片内容解码校验失败：";
inline constexpr std::string_view kImageTooSmallMessage = "图片分辨率过小（需至少 16x16 像素）";
// The decoder text given when the budget refuses an image.
inline constexpr std::string_view kImageBudgetExceededText = "解码所需内存超过 512 MiB 上限";

struct ValidatedImage {
  std::string ext;  // "png", "jpg" or "webp"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ValidatedImage&) const = default;
};

// In order: fewer than 16 bytes; more than 25 MiB; no known image signature;
// a signature of another image format (GIF, TIFF, BMP, ICO, AVIF/HEIF, ...);
// decoding failure (budget included) with the decoder's text; a side below 16.
Result<ValidatedImage> validate_image_bytes(std::span<const std::uint8_t> bytes);
Result<ValidatedImage> validate_image_bytes(std::string_view bytes);

// "3:4", "9:16", "4:3" or "16:9": the candidate nearest in log ratio, the
// earlier one on a tie within 1e-9 (a square is "3:4"). A side of 0 counts as 1.
std::string_view nearest_aspect_ratio(std::uint32_t width, std::uint32_t height);

enum class ImageFormat { Png, Jpeg, Webp };

struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4, rows top to bottom
};

// The whole picture as RGBA (the first frame of an animation; CMYK JPEG
// converted), or the decoder's text; a picture whose RGBA form exceeds the
// budget is refused with kImageBudgetExceededText. Damage the viewers put up
// with (a PNG checksum, a JPEG cut short) is decoded as far as it goes.
std::expected<RgbaPicture, std::string> decode_image_rgba(std::span<const std::uint8_t> bytes, ImageFormat format);

}  // namespace vantoro
