#pragma once
// Helpers of the Xvfb tests: a shell core around a plain GTK window, running
// the main loop until something happens, and other programs run while the
// loop keeps going (so that they can talk to this process's windows).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_core.hpp"

namespace vantoro::test {

// Synthetic pointer input (XTest) and the X id of a widget's window.
void x_pointer_to(int x, int y);
void x_pointer_button(bool down);
unsigned long x_window_id(GtkWidget* widget);

// A guard against a hang only (the loop runs until `done`); never a measure.
inline constexpr auto kHangGuard = std::chrono::seconds(60);

// Iterates the GTK main loop until `done` answers true; false when the hang
// guard ran out.
inline bool pump_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Iterates the loop for a few rounds (lets events in flight arrive).
inline void pump_rounds(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A shell core around a new toplevel window, shown at (x, y); the current
// thread is its UI thread.
inline std::shared_ptr<shell::ShellCore> make_core(int width = 320, int height = 240, int x = 40, int y = 40) {
  auto core = std::make_shared<shell::ShellCore>();
  core->context.window.label = "main";
  core->ui_thread = std::this_thread::get_id();
  core->alive.store(true);
  core->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(core->window), width, height);
  gtk_window_move(GTK_WINDOW(core->window), x, y);
  // Shown once the window manager has mapped it (map-event) where it asked.
  static bool mapped;
  mapped = false;
  g_signal_connect(core->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     mapped = true;
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(core->window);
  EXPECT_TRUE(pump_until([&] {
    GdkWindow* gdk = gtk_widget_get_window(core->window);
    int ox = 0, oy = 0;
    if (gdk) gdk_window_get_origin(gdk, &ox, &oy);
    return mapped && gdk != nullptr && gdk_window_is_viewable(gdk) && ox >= x && oy >= y;
  }));
  pump_rounds(5);
  return core;
}

inline void destroy_core(const std::shared_ptr<shell::ShellCore>& core) {
  core->alive.store(false);
  if (core->window) gtk_widget_destroy(core->window);
  core->window = nullptr;
  pump_rounds(3);
}

// Another program whose standard output is collected line by line by a
// thread of its own, while this thread keeps iterating the main loop.
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_,
                                  nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << "cannot start " << argv.front() << ": " << (error ? error->message : "");
      g_clear_error(&error);
      finished_ = true;
      return;
    }
    reader_ = std::thread([this, out] {
      std::string pending;
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
        }
      }
      ::close(out);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      std::lock_guard lock(mutex_);
      status_ = status;
      finished_ = true;
    });
  }
  ~Program() {
    if (reader_.joinable()) {
      if (!finished()) ::kill(pid_, SIGTERM);
      reader_.join();
    }
    if (pid_ > 0) g_spawn_close_pid(pid_);
  }

  bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // The next whole line of output, waiting (with the loop running) for it;
  // empty when the program ended first.
  std::string next_line() {
    pump_until([&] {
      std::lock_guard lock(mutex_);
      return !lines_.empty() || finished_;
    });
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return {};
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }
  // Waits (with the loop running) for the end; the whole output.
  std::string wait() {
    pump_until([&] { return finished(); });
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  GPid pid_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  std::deque<std::string> lines_;
  int status_ = 0;
  bool finished_ = false;
};

}  // namespace vantoro::test
