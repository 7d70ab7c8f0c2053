// Test helper: drags files from a window of its own onto a point of the screen
// with synthetic pointer input (XTest), the way a file manager would, so that
// the shell's native drag events can be checked under Xvfb.
//
//   shell_drag_source <target-x> <target-y> drop|leave <file>...
//
// "drop" lets go over the target; "leave" moves over the target and back,
// letting go over the helper's own window (the drag is cancelled there).
// Prints "done" and exits once the drag is over.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Plan {
  int target_x = 0, target_y = 0;
  bool drop = true;
  std::vector<std::string> uris;
  GtkWidget* source = nullptr;
  std::vector<std::pair<int, int>> points;  // pointer path, root coordinates
  std::size_t step = 0;
  bool pressed = false;
};

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void move_to(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, 0);
  XFlush(xdisplay());
}

void button(bool down) {
  XTestFakeButtonEvent(xdisplay(), 1, down ? True : False, 0);
  XFlush(xdisplay());
}

void add_line(Plan& p, int x0, int y0, int x1, int y1, int steps) {
  for (int i = 1; i <= steps; ++i) p.points.emplace_back(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
}

gboolean tick(gpointer data) {
  auto* p = static_cast<Plan*>(data);
  if (!p->pressed) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(p->source), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(p->source, &a);
    int sx = ox + a.x + a.width / 2, sy = oy + a.y + a.height / 2;
    move_to(sx, sy);
    button(true);
    p->pressed = true;
    add_line(*p, sx, sy, sx - 20, sy - 20, 4);  // past the drag threshold
    add_line(*p, sx - 20, sy - 20, p->target_x, p->target_y, 20);
    add_line(*p, p->target_x, p->target_y, p->target_x + 30, p->target_y + 10, 5);
    if (!p->drop) add_line(*p, p->target_x + 30, p->target_y + 10, sx, sy, 20);
    return G_SOURCE_CONTINUE;
  }
  if (p->step < p->points.size()) {
    move_to(p->points[p->step].first, p->points[p->step].second);
    ++p->step;
    return G_SOURCE_CONTINUE;
  }
  button(false);
  g_timeout_add(
      800,
      [](gpointer) -> gboolean {
        std::printf("done\n");
        std::fflush(stdout);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: shell_drag_source <x> <y> drop|leave <file>...\n");
    return 2;
  }
  static Plan plan;
  plan.target_x = std::atoi(argv[1]);
  plan.target_y = std::atoi(argv[2]);
  plan.drop = std::string(argv[3]) == "drop";
  for (int i = 4; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    plan.uris.emplace_back(uri ? uri : "");
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  gtk_window_move(GTK_WINDOW(window), 1740, 990);
  plan.source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(plan.source), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), plan.source);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(plan.source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(plan.source, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                     std::vector<gchar*> list;
                     for (auto& u : plan.uris) list.push_back(u.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  g_timeout_add(
      500,
      [](gpointer) -> gboolean {
        g_timeout_add(30, tick, &plan);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
