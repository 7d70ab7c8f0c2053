// The X11 calls of the Xvfb tests, kept apart: Xlib's macros (Status, None,
// …) clash with the project's and GoogleTest's names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace vantoro::test {

void x_pointer_to(int x, int y) {
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XFlush(d);
}

void x_pointer_button(bool down) {
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeButtonEvent(d, 1, down ? True : False, 0);
  XFlush(d);
}

unsigned long x_window_id(GtkWidget* widget) { return gdk_x11_window_get_xid(gtk_widget_get_window(widget)); }

}  // namespace vantoro::test
