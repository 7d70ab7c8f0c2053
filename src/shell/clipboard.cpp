// Cover images on the system clipboard through GTK.
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <climits>
#include <future>

namespace vantoro::shell {

namespace {

// Must run on the UI thread, as it calls GTK directly.
Status put_on_clipboard(const RgbaImage& image) {
  // The width limit keeps the row stride, width * 4, within an int. The buffer must match exactly:
  // 2 by 3 pixels need 24 bytes, since GdkPixbuf would read past the end of a shorter one.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX ||
      image.pixels.size() != std::size_t(image.width) * image.height * 4) {
    return fail(AppError::storage("图像尺寸无效"));
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail(AppError::storage("无法连接到显示服务"));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail(AppError::storage("无法打开系统剪贴板"));

  // GdkPixbuf uses this memory without copying it, and the clipboard may read it long after the
  // caller's image is gone. The copy therefore lives on the heap until the pixbuf's destroy
  // callback deletes it.
  auto* pixels = new std::vector<std::uint8_t>(image.pixels);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.width * 4),
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
  if (pixbuf == nullptr) {
    delete pixels;
    return fail(AppError::storage("无法创建剪贴板图像"));
  }
  // Every image format GdkPixbuf can write (image/png among them), served
  // from the pixbuf on request; the clipboard keeps a reference to it.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(list, 0, TRUE);
  gint n_targets = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n_targets);
  gtk_target_list_unref(list);
  // On success the clipboard takes over our pixbuf reference and releases it in the clear
  // callback, when the content is replaced. On failure neither callback is used, so the reference
  // is dropped below.
  const gboolean claimed = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(n_targets),
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
        gtk_selection_data_set_pixbuf(data, static_cast<GdkPixbuf*>(owner));
      },
      [](GtkClipboard*, gpointer owner) { g_object_unref(static_cast<GdkPixbuf*>(owner)); }, pixbuf);
  gtk_target_table_free(targets, n_targets);
  if (!claimed) {
    g_object_unref(pixbuf);
    return fail(AppError::storage("无法取得系统剪贴板"));
  }
  // A null list with count 0 marks all offered formats as storable; this has to precede the store
  // call.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  // Hand the image to the clipboard manager now (when the desktop runs one),
  // so that it stays after the application ends or restarts.
  gtk_clipboard_store(clipboard);
  return {};
}

class GtkImageClipboard final : public ImageClipboard {
 public:
  explicit GtkImageClipboard(App app) : app_(std::move(app)) {}

  Status put_image(const RgbaImage& image) override {
    if (app_.on_ui_thread()) return put_on_clipboard(image);
    auto promise = std::make_shared<std::promise<Status>>();
    auto future = promise->get_future();
    // Capturing the image by reference works because this thread stays in future.get() until the
    // posted call has finished with it or has been destroyed.
    auto posted = app_.run_on_ui_thread([&image, promise]() { promise->set_value(put_on_clipboard(image)); });
    if (!posted) return fail(std::move(posted.error()));
    // Leaves the posted call as the promise's only owner. If that call is destroyed without
    // running, the promise breaks and get() throws instead of waiting forever.
    promise.reset();
    try {
      return future.get();
    } catch (const std::future_error&) {
      return fail(AppError::storage("应用正在退出"));
    }
  }

 private:
  App app_;
};

}  // namespace

std::shared_ptr<ImageClipboard> make_gtk_clipboard(App app) {
  return std::make_shared<GtkImageClipboard>(std::move(app));
}

}  // namespace vantoro::shell
