/*
 * Turns an image file into RGBA pixels by choosing the format from the extension, reading the file
 * within a size limit and decoding it. An unsupported extension is refused before the file is
 * opened, and the first step that fails supplies the error text.
 */
#include "desktop/clipboard_image.hpp"

#include "desktop/file_reads.hpp"
#include "support/text.hpp"
#include "workspace/files/image_check.hpp"

namespace vantoro {

std::expected<shell::RgbaImage, std::string> decode_image_file_rgba(const std::filesystem::path& path) {
  // The extension includes its dot, which substr(1) drops; on an empty string that call would
  // throw, hence the has_extension test. "Cover.JPG" gives "jpg".
  const std::string ext = path.has_extension() ? ascii_lower(path.extension().string().substr(1)) : std::string();
  ImageFormat format;
  if (ext == "png")
    format = ImageFormat::Png;
  else if (ext == "jpg" || ext == "jpeg")
    format = ImageFormat::Jpeg;
  else if (ext == "webp")
    format = ImageFormat::Webp;
  else
    return std::unexpected("不支持的图片格式：" + (ext.empty() ? std::string("无扩展名") : ext));

  // The budget bounds the file too: no encoded picture worth decoding is
  // larger than its decoded form.
  auto bytes = read_regular_file(path, kImageDecodeBudgetBytes);
  if (!bytes) {
    if (bytes.error().not_regular) return std::unexpected(std::string("不是普通文件"));
    return std::unexpected(bytes.error().error.message());
  }
  auto picture = decode_image_rgba(*bytes, format);
  if (!picture) return std::unexpected(std::move(picture.error()));
  return shell::RgbaImage{picture->width, picture->height, std::move(picture->pixels)};
}

}  // namespace vantoro
