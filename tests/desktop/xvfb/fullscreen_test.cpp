#include "xvfb_support.hpp"

namespace vantoro {
namespace {

// The window's _NET_WM_STATE as the window manager set it, read with xprop.
std::string wm_state(GtkWidget* window) {
  auto xid = test::x_window_id(window);
  test::Program xprop({"xprop", "-id", std::to_string(xid), "_NET_WM_STATE"});
  return xprop.wait();
}

bool wm_state_becomes(GtkWidget* window, bool fullscreen) {
  return test::pump_until([&] {
    bool has = wm_state(window).find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    return has == fullscreen;
  });
}

TEST(FullscreenUnderX, SetsAndClearsTheWindowManagersState) {
  auto core = test::make_core();
  shell::Window window(core);
  ASSERT_TRUE(wm_state_becomes(core->window, false));

  // On the UI thread: applied at once.
  ASSERT_TRUE(window.set_fullscreen(true));
  EXPECT_TRUE(wm_state_becomes(core->window, true));

  // From another thread: posted to the loop.
  Status left;
  std::thread([&] { left = window.set_fullscreen(false); }).join();
  ASSERT_TRUE(left);
  EXPECT_TRUE(wm_state_becomes(core->window, false));

  test::destroy_core(core);
  EXPECT_FALSE(window.set_fullscreen(true));  // the window is gone
}

}  // namespace
}  // namespace vantoro
