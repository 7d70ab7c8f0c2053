/*
 * Tests the desktop actions without a display, by handing them fakes that count or record what
 * reaches them. The fixture opens a real workspace in a temporary directory, builds the actions
 * from the fakes and writes one cover file. The tests then call the actions and compare both the
 * returned result and the traces left in the fakes.
 */
#include "desktop/shell_desktop_actions.hpp"

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "desktop_test_support.hpp"
#include "fixture_images.hpp"
#include "scripted_dialogs.hpp"
#include "temp_dir.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

struct CountingClipboard : shell::ImageClipboard {
  int puts = 0;
  Status put_image(const shell::RgbaImage&) override {
    ++puts;
    return {};
  }
};

struct CountingDragSource : shell::FileDragSource {
  std::vector<fs::path> started;
  Status start_file_drag(const fs::path& file) override {
    started.push_back(file);
    return {};
  }
};

class DesktopActionsWiring : public ::testing::Test {
 protected:
  test::TempDir dir;
  AppState state;
  std::shared_ptr<test::ScriptedDialogs> dialogs = std::make_shared<test::ScriptedDialogs>();
  std::shared_ptr<CountingClipboard> clipboard = std::make_shared<CountingClipboard>();
  std::shared_ptr<CountingDragSource> drag = std::make_shared<CountingDragSource>();
  std::vector<bool> fullscreen_requests;
  std::optional<std::string> fullscreen_refusal;
  std::unique_ptr<ShellDesktopActions> actions;
  fs::path cover;

  void SetUp() override {
    auto s = WorkspaceStore::open(dir.path() / "data", dir.path() / "assets");
    ASSERT_TRUE(s) << s.error().message;
    state.workspace = *s;
    DesktopPieces pieces;
    pieces.dialogs = dialogs;
    pieces.clipboard = clipboard;
    // Every origin gets the same recording source, which is why the tests can pass a null origin.
    pieces.drag_source = [this](const CommandOrigin*) -> std::shared_ptr<shell::FileDragSource> { return drag; };
    // The task runs inline on the calling thread, so no main loop is needed and its effects are
    // visible as soon as the action returns.
    pieces.run_on_ui_thread = [](std::function<void()> task) -> Status {
      task();
      return {};
    };
    pieces.set_fullscreen = [this](const CommandOrigin*, bool on) -> Status {
      // A refused request returns before it is recorded, so fullscreen_requests holds accepted
      // requests only.
      if (fullscreen_refusal) return fail(AppError::storage(*fullscreen_refusal));
      fullscreen_requests.push_back(on);
      return {};
    };
    actions = std::make_unique<ShellDesktopActions>(std::move(pieces));
    cover = dir.path() / "data" / "covers" / "cover_1.png";
    test::write_bytes(cover, fixtures::encode_png(30, 20));
  }
};

TEST_F(DesktopActionsWiring, PathsFromThePagePassTheResolverFirst) {
  const fs::path outside = dir.path() / "outside.png";
  test::write_bytes(outside, fixtures::encode_png(30, 20));
  const fs::path deleted = dir.path() / "data" / "covers" / "deleted.png";

  struct Case {
    std::string path;
    AppErrorKind kind;
  };
  // The first file exists but lies beside the data and assets directories, the second has a valid
  // place under covers but was never written, and the third is only blanks.
  const Case refused[] = {{outside.string(), AppErrorKind::Validation},
                          {deleted.string(), AppErrorKind::NotFound},
                          {"   ", AppErrorKind::Validation}};
  for (const auto& c : refused) {
    auto copied = actions->copy_cover_to_clipboard(state, c.path);
    ASSERT_FALSE(copied) << c.path;
    EXPECT_EQ(copied.error().kind, c.kind) << c.path;
    auto dragged = actions->start_cover_native_drag(state, nullptr, c.path);
    ASSERT_FALSE(dragged) << c.path;
    EXPECT_EQ(dragged.error().kind, c.kind) << c.path;
    auto exported = actions->export_cover_dialog(state, nullptr, c.path, "x.png");
    ASSERT_FALSE(exported) << c.path;
    EXPECT_EQ(exported.error().kind, c.kind) << c.path;
  }
  // Checked after all nine refused calls: an action that returned an error but had already touched
  // the clipboard, the drag or a dialog would show up here.
  EXPECT_EQ(clipboard->puts, 0);
  EXPECT_TRUE(drag->started.empty());
  EXPECT_TRUE(dialogs->asked.empty());

  ASSERT_TRUE(actions->copy_cover_to_clipboard(state, cover.string()));
  EXPECT_EQ(clipboard->puts, 1);
  // A leading blank does not make the path invalid, and the drag source receives the canonical
  // path without it.
  ASSERT_TRUE(actions->start_cover_native_drag(state, nullptr, " " + cover.string()));
  EXPECT_EQ(drag->started, std::vector<fs::path>{fs::canonical(cover)});
}

TEST_F(DesktopActionsWiring, Fullscreen) {
  EXPECT_TRUE(actions->set_window_fullscreen(nullptr, true));
  EXPECT_TRUE(actions->set_window_fullscreen(nullptr, false));
  EXPECT_EQ(fullscreen_requests, (std::vector<bool>{true, false}));
  fullscreen_refusal = "the window is closed";
  // The expected error is the action's own prefix followed by the refusal text of the window
  // piece, still of the storage kind.
  EXPECT_EQ(actions->set_window_fullscreen(nullptr, true).error(),
            AppError::storage("切换窗口全屏状态失败：the window is closed"));
}

}  // namespace
}  // namespace vantoro
