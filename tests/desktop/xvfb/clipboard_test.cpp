/*
 * Checks the real GTK clipboard on an X display by reading it back with xclip, a separate process.
 * The first test copies covers in three formats through the desktop actions, and the second calls
 * the clipboard from a worker thread. This process owns the selection and has to answer xclip's
 * requests, so the main loop must run while xclip does; Program::wait sees to that.
 */
#include "shell/clipboard.hpp"

#include "commands/app_state.hpp"
#include "desktop/shell_desktop_actions.hpp"
#include "desktop_test_support.hpp"
#include "fixture_images.hpp"
#include "temp_dir.hpp"
#include "workspace/core/store.hpp"
#include "xvfb_support.hpp"

namespace vantoro {
namespace {

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type, so
  // width sits at byte 16 and height at byte 20, which needs 24 bytes in all.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    // The cast to uint8_t comes first because a signed char of 0x80 or more would sign-extend and
    // spoil the higher bytes.
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

TEST(ClipboardUnderX, HoldsAPngOfTheCoversSize) {
  test::TempDir dir;
  auto core = test::make_core();
  AppState state;
  state.workspace = *WorkspaceStore::open(dir.path() / "data", dir.path() / "assets");
  auto actions = make_shell_desktop_actions(shell::App(core));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"cover.png", fixtures::encode_png(123, 77), 123, 77},
      {"cover.jpg", fixtures::encode_jpeg(64, 90), 64, 90},
      {"cover.webp", fixtures::encode_webp(50, 31, true), 50, 31},
  };
  for (const auto& c : cases) {
    const auto cover = dir.path() / "data" / "covers" / c.name;
    test::write_bytes(cover, c.bytes);
    auto copied = actions->copy_cover_to_clipboard(state, cover.string());
    ASSERT_TRUE(copied) << c.name << ": " << copied.error().message;

    test::Program targets({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_NE(targets.wait().find("image/png"), std::string::npos) << c.name;
    test::Program png({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    auto size = png_size(png.wait());
    EXPECT_EQ(size.first, c.w) << c.name;
    EXPECT_EQ(size.second, c.h) << c.name;
  }
  test::destroy_core(core);
}

TEST(ClipboardUnderX, PutFromAnotherThreadIsPostedAndWaitedFor) {
  auto core = test::make_core();
  auto clipboard = shell::make_gtk_clipboard(shell::App(core));
  shell::RgbaImage image{17, 19, std::vector<std::uint8_t>(17 * 19 * 4, 0x80)};
  std::atomic<bool> done{false};
  Status result;
  std::thread worker([&] {
    result = clipboard->put_image(image);
    done = true;
  });
  // Pumps before joining: the worker waits for this thread's loop to do its work, so joining first
  // would block both.
  ASSERT_TRUE(test::pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(result) << result.error().message;
  test::Program png({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  auto size = png_size(png.wait());
  EXPECT_EQ(size, (std::pair<std::uint32_t, std::uint32_t>{17, 19}));
  test::destroy_core(core);
}

}  // namespace
}  // namespace vantoro
