#include "desktop/shell_desktop_actions.hpp"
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
  auto actions = make_shell_desktop_actions(shell::App(core));
  ASSERT_TRUE(wm_state_becomes(core->window, false));

  // On the UI thread (where the command runs): applied at once.
  ASSERT_TRUE(actions->set_window_fullscreen(nullptr, true));
  EXPECT_TRUE(wm_state_becomes(core->window, true));

  // From another thread: posted to the loop.
  Status left;
  std::thread([&] { left = actions->set_window_fullscreen(nullptr, false); }).join();
  ASSERT_TRUE(left);
  EXPECT_TRUE(wm_state_becomes(core->window, false));

  test::destroy_core(core);
  auto gone = actions->set_window_fullscreen(nullptr, true);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message.starts_with("切换窗口全屏状态失败：")) << gone.error().message;
}

}  // namespace
}  // namespace vantoro
