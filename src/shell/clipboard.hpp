#pragma once
// The system clipboard for cover images. `ImageClipboard` is the interface
// the desktop actions use (tests put a fake in its place);
// `make_gtk_clipboard` is the real one: it puts the image on the CLIPBOARD
// selection (offered in every image format GdkPixbuf writes, image/png among
// them) and hands it to the clipboard manager at once, so the image stays
// after the application ends when the desktop runs one.
#include <cstdint>
#include <memory>
#include <vector>

#include "error/app_error.hpp"
#include "shell/shell.hpp"

namespace vantoro::shell {

// 8-bit RGBA, four bytes per pixel, rows from the top, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class ImageClipboard {
 public:
  virtual ~ImageClipboard() = default;
  // Replaces what the clipboard holds with the image. A failure carries the
  // clipboard's own text.
  virtual Status put_image(const RgbaImage& image) = 0;
};

// Works on the UI thread of `app`: at once when called there, else the call
// is posted and waited for.
std::shared_ptr<ImageClipboard> make_gtk_clipboard(App app);

}  // namespace vantoro::shell
