// Test helper: a window of its own program that accepts dropped files.
//
//   desktop_drop_window <x> <y>
//
// Prints "ready <x> <y> <width> <height>" (the window's place on the screen)
// once it is shown, then "uri <address>" for each file dropped onto it, then
// "done" and exits after the first drop.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

gboolean report_ready(gpointer data) {
  GtkWidget* window = static_cast<GtkWidget*>(data);
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return G_SOURCE_CONTINUE;
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  std::printf("ready %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(window),
              gtk_widget_get_allocated_height(window));
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) std::printf("uri %s\n", *u);
    g_strfreev(uris);
  }
  std::printf("done\n");
  std::fflush(stdout);
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: desktop_drop_window <x> <y>\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drop target");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(50, report_ready, window);
  gtk_main();
  return 0;
}
