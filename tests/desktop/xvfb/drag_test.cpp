/*
 * Performs a whole drag and drop between two programs on an X display with synthetic pointer
 * input. A helper program opens the target window and prints its place, this process opens the
 * source window, presses the button there, starts the drag and moves the pointer across. The
 * helper then prints the URIs it received, which the test compares with the cover's URI.
 */
#include <sstream>

#include "commands/app_state.hpp"
#include "desktop/shell_desktop_actions.hpp"
#include "desktop_test_support.hpp"
#include "fixture_images.hpp"
#include "shell/drag_source.hpp"
#include "temp_dir.hpp"
#include "workspace/core/store.hpp"
#include "xvfb_support.hpp"

namespace vantoro {
namespace {

void pointer_to(int x, int y) {
  test::x_pointer_to(x, y);
  test::pump_rounds(2);
}

void pointer_button(bool down) {
  test::x_pointer_button(down);
  test::pump_rounds(3);
}

TEST(DragOutUnderX, DeliversTheFileUriToAnotherProgramsWindow) {
  test::TempDir dir;
  AppState state;
  state.workspace = *WorkspaceStore::open(dir.path() / "data", dir.path() / "assets");
  const auto cover = dir.path() / "data" / "covers" / "封面 cover.png";
  test::write_bytes(cover, fixtures::encode_png(64, 48));

  test::Program target({DESKTOP_DROP_WINDOW, "900", "300"});
  std::istringstream ready(target.next_line());
  std::string word;
  int tx = 0, ty = 0, tw = 0, th = 0;
  ready >> word >> tx >> ty >> tw >> th;
  ASSERT_EQ(word, "ready");

  auto core = test::make_core(300, 300, 100, 300);
  gtk_widget_add_events(core->window, GDK_BUTTON_PRESS_MASK);
  bool pressed = false;
  g_signal_connect(core->window, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     *static_cast<bool*>(data) = true;
                     // FALSE lets the press go on to other handlers.
                     return FALSE;
                   }),
                   &pressed);
  int sx = 0, sy = 0;
  gdk_window_get_origin(gtk_widget_get_window(core->window), &sx, &sy);
  // The middle of the 300 by 300 source window.
  sx += 150;
  sy += 150;
  ASSERT_FALSE(sx >= tx && sx < tx + tw && sy >= ty && sy < ty + th) << "the windows overlap";

  // The user presses on the window; the page then asks for the drag.
  pointer_to(sx, sy);
  pointer_button(true);
  // The drag may start only after GTK has seen the press, since it continues from a button that is
  // held down.
  ASSERT_TRUE(test::pump_until([&] { return pressed; }));
  auto actions = make_shell_desktop_actions(shell::App(core));
  auto started = actions->start_cover_native_drag(state, nullptr, cover.string());
  ASSERT_TRUE(started) << started.error().message;

  const int cx = tx + tw / 2, cy = ty + th / 2;
  // Moves in 25 steps so that both windows see motion, as with a real hand. From 250 to 1050 the
  // first step lands on 282, and the last lands exactly on the target's centre.
  for (int i = 1; i <= 25; ++i) pointer_to(sx + (cx - sx) * i / 25, sy + (cy - sy) * i / 25);
  pointer_to(cx + 5, cy + 5);
  pointer_button(false);

  gchar* expected = g_filename_to_uri(std::filesystem::canonical(cover).c_str(), nullptr, nullptr);
  std::vector<std::string> uris;
  // An empty line means the helper ended early or the wait ran out, so the loop stops there as
  // well as at "done".
  for (std::string line = target.next_line(); !line.empty() && line != "done"; line = target.next_line()) {
    if (line.starts_with("uri ")) uris.push_back(line.substr(4));
  }
  // The name holds a space and non-ASCII letters, so this also checks the percent-encoding.
  EXPECT_EQ(uris, std::vector<std::string>{expected});
  g_free(expected);
  test::destroy_core(core);
}

}  // namespace
}  // namespace vantoro
