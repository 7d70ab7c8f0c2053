// Baseline for the start-up benchmarks: a plain GTK window with a WebKitGTK view
// of the same size, loading an empty page. Prints "ready <CLOCK_MONOTONIC ns>"
// once the page has finished loading (with --painted: once two animation
// frames have passed after that, so its first frame is painted), then keeps
// running until terminated.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void print_ready() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("ready %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
}

bool g_painted = false;

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_painted = argc > 1 && std::strcmp(argv[1], "--painted") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     if (!g_painted) return print_ready();
                     webkit_web_view_call_async_javascript_function(
                         v, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1,
                         nullptr, nullptr, nullptr, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer) {
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), result, nullptr);
                           if (value != nullptr) g_object_unref(value);
                           print_ready();
                         },
                         nullptr);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "about:blank");
  gtk_main();
  return 0;
}
