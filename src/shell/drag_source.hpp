#pragma once
// A native drag of one file out of the window into another application.
// `FileDragSource` is the interface the desktop actions use (tests put a fake
// in its place); the GTK one starts a drag offering the file as a
// text/uri-list of one file:// address, with the file itself, scaled down, as
// the drag image (the default icon when it cannot be loaded).
//
// `start_file_drag` must be called on the UI thread, while the user holds the
// pointer button down; it returns as soon as the drag has started, and the
// drag goes on in the main loop.
#include <filesystem>
#include <memory>

#include "error/app_error.hpp"
#include "shell/shell.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vantoro::shell {

class FileDragSource {
 public:
  virtual ~FileDragSource() = default;
  virtual Status start_file_drag(const std::filesystem::path& file) = 0;
};

// Drags from the toplevel window of `window` (a drag back onto the window is
// then an inside drag, handled by the page).
std::shared_ptr<FileDragSource> make_gtk_drag_source(Window window);
// Drags from `widget` (for tests without the application window). The widget
// must outlive the source.
std::shared_ptr<FileDragSource> make_gtk_drag_source_for_widget(GtkWidget* widget);

}  // namespace vantoro::shell
