// Native drag of one file out of the window, through GTK's drag source.
#include "shell/drag_source.hpp"

#include <gtk/gtk.h>

namespace vantoro::shell {

namespace {

constexpr int kDragImageSide = 160;
constexpr const char* kStateKey = "vantoro-file-drag-source";

// What one widget offers while its file drag runs. Lives as long as the widget.
struct DragState {
  std::string uri;
  GdkPixbuf* icon = nullptr;
  GdkDragContext* context = nullptr;  // the running drag of this state; not owned
  bool starting = false;              // inside gtk_drag_begin: the next drag-begin is ours
};

// Runs when the widget lets go of its data, through g_object_set_data_full in state_of; the icon
// is the one reference the state owns.
void free_state(gpointer data) {
  auto* state = static_cast<DragState*>(data);
  if (state->icon) g_object_unref(state->icon);
  delete state;
}

// The context is not known until GTK hands it over here, inside gtk_drag_begin_with_coordinates,
// so `starting` is what tells our drag from another one of the same widget. Stopping the emission
// keeps the widget class's default handler from taking the drag for its own.
void on_drag_begin(GtkWidget* widget, GdkDragContext* context, gpointer) {
  auto* state = static_cast<DragState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
  if (state == nullptr || !state->starting) return;
  state->context = context;
  if (state->icon) {
    // The hot spot is the middle of the image: a 1600x800 picture is scaled to 160x80 and held at
    // (80, 40).
    gtk_drag_set_icon_pixbuf(context, state->icon, gdk_pixbuf_get_width(state->icon) / 2,
                             gdk_pixbuf_get_height(state->icon) / 2);
  }
  g_signal_stop_emission_by_name(widget, "drag-begin");
}

// Runs when the drop target asks for the data. A drag with another context is left to the widget's
// own handler.
void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer) {
  auto* state = static_cast<DragState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
  if (state == nullptr || state->context != context) return;
  gchar* uris[] = {state->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
  g_signal_stop_emission_by_name(widget, "drag-data-get");
}

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer) {
  auto* state = static_cast<DragState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
  if (state == nullptr || state->context != context) return;
  state->context = nullptr;
  g_signal_stop_emission_by_name(widget, "drag-end");
}

// The handlers are connected once, together with the new state, so later drags from the same
// widget reuse both and no signal is handled twice.
DragState* state_of(GtkWidget* widget) {
  auto* state = static_cast<DragState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
  if (state) return state;
  state = new DragState();
  g_object_set_data_full(G_OBJECT(widget), kStateKey, state, free_state);
  g_signal_connect(widget, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(widget, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  return state;
}

Status start_drag_from(GtkWidget* widget, const std::filesystem::path& file) {
  if (widget == nullptr) return fail(AppError::storage("窗口已关闭"));
  GError* error = nullptr;
  // A relative path fails here, before the widget's state is touched.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error ? error->message : "invalid file path";
    g_clear_error(&error);
    return fail(AppError::storage(text));
  }
  DragState* state = state_of(widget);
  state->uri = uri;
  g_free(uri);
  if (state->icon) g_object_unref(state->icon);
  // The drag image is the file itself, scaled down; without it, GTK's default.
  state->icon = gdk_pixbuf_new_from_file_at_scale(file.c_str(), kDragImageSide, kDragImageSide, TRUE, nullptr);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // A copy of the event being handled, or null outside of one; it is ours to free. The -1
  // coordinates below make GTK take the start point from this event or from the pointer.
  GdkEvent* event = gtk_get_current_event();
  // GTK emits drag-begin before the call returns, so the flag needs to be up for just that span.
  state->starting = true;
  GdkDragContext* context = gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, event, -1, -1);
  state->starting = false;
  if (event) gdk_event_free(event);
  gtk_target_list_unref(targets);
  if (context == nullptr) return fail(AppError::storage("无法开始拖拽（没有可用的指针设备）"));
  state->context = context;
  return {};
}

class WindowDragSource final : public FileDragSource {
 public:
  explicit WindowDragSource(Window window) : window_(std::move(window)) {}
  Status start_file_drag(const std::filesystem::path& file) override {
    // The window is asked at each call: once it is destroyed the pointer is null and
    // start_drag_from answers with a failure.
    return start_drag_from(GTK_WIDGET(window_.gtk_window()), file);
  }

 private:
  Window window_;
};

class WidgetDragSource final : public FileDragSource {
 public:
  explicit WidgetDragSource(GtkWidget* widget) : widget_(widget) {}
  Status start_file_drag(const std::filesystem::path& file) override { return start_drag_from(widget_, file); }

 private:
  GtkWidget* widget_;
};

}  // namespace

std::shared_ptr<FileDragSource> make_gtk_drag_source(Window window) {
  return std::make_shared<WindowDragSource>(std::move(window));
}

std::shared_ptr<FileDragSource> make_gtk_drag_source_for_widget(GtkWidget* widget) {
  return std::make_shared<WidgetDragSource>(widget);
}

}  // namespace vantoro::shell
