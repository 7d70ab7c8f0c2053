/*
 * Follows files dragged onto the window from the native drag event to their import. The handler
 * turns each drag phase into a JSON event with scaled coordinates, and a drop also records the
 * image files in state.dropped_paths. The import functions accept only paths found in that set, so
 * a test must drop a file before it can import it. The fixture collects the emitted events in
 * order, and the tests read the payload from the latest one and the effects from the set and the
 * store.
 */
#include "desktop/file_drop.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "desktop_test_support.hpp"
#include "fixture_images.hpp"
#include "model/json_writer.hpp"
#include "temp_dir.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

class FileDrop : public ::testing::Test {
 protected:
  test::TempDir dir;
  AppState state;
  fs::path drops;  // the user's files
  std::vector<std::pair<std::string, std::string>> emitted;
  // Captures this, so each handled phase appends its event name and JSON text to the emitted list
  // of the running test.
  EventEmitter emit = [this](std::string_view event, std::string json) { emitted.emplace_back(event, json); };

  void SetUp() override {
    auto s = WorkspaceStore::open(dir.path() / "data", dir.path() / "assets");
    ASSERT_TRUE(s) << s.error().message;
    state.workspace = *s;
    drops = dir.path() / "drops";
    // The sub folder has to exist, because the tests write paths such as sub/../photo.PNG and the
    // file system resolves sub before going back up.
    fs::create_directories(drops / "sub");
  }

  fs::path image(const std::string& name, std::uint32_t w = 24, std::uint32_t h = 24) {
    test::write_bytes(drops / name, fixtures::encode_png(w, h));
    return drops / name;
  }

  // A drop through the window-event handler, as the shell reports it.
  NativeFileDropPayload drop(const std::vector<fs::path>& paths, double scale = 1.0) {
    // The position is multiplied by the scale that the handler divides out again: at scale 2 it
    // sends 20 and 40, and the payload says 10 and 20.
    handle_native_drag({NativeDragPhase::Drop, 10 * scale, 20 * scale, paths}, scale, &state, emit);
    return last_payload();
  }
  // Rebuilds the payload from the latest JSON text, which checks the key names too: a missing key
  // reads as null, and that does not convert to a string or number. At least one event must have
  // been emitted.
  NativeFileDropPayload last_payload() {
    EXPECT_FALSE(emitted.empty());
    auto v = nlohmann::json::parse(emitted.back().second);
    NativeFileDropPayload p;
    p.kind = v["kind"];
    p.client_x = v["clientX"];
    p.client_y = v["clientY"];
    p.paths = v["paths"].get<std::vector<std::string>>();
    p.image_paths = v["imagePaths"].get<std::vector<std::string>>();
    return p;
  }
  std::string project_id() { return state.workspace->list_projects()->front().id; }
};

// Entering judges images by name alone, dropping also by file type. So folder.png is listed on
// enter and gone on drop, while .png, which is all dot and suffix, and bare., which has an empty
// extension, are listed in neither. The upper-case PNG counts as an image.
TEST_F(FileDrop, PayloadsOfAnImageATextFileAndAFolderNamedLikeAnImage) {
  const fs::path photo = image("photo.PNG");
  test::write_bytes(drops / "notes.txt", {'h', 'i'});
  fs::create_directories(drops / "folder.png");
  test::write_bytes(drops / ".png", fixtures::encode_png(20, 20));
  test::write_bytes(drops / "bare.", fixtures::encode_png(20, 20));
  // Delivered in a written form that is not canonical.
  const fs::path photo_as_sent = drops / "sub" / ".." / "photo.PNG";
  const std::vector<fs::path> sent = {photo_as_sent, drops / "notes.txt", drops / "folder.png", drops / ".png",
                                      drops / "bare."};
  const std::vector<std::string> all = {photo_as_sent.string(), (drops / "notes.txt").string(),
                                        (drops / "folder.png").string(), (drops / ".png").string(),
                                        (drops / "bare.").string()};

  // Positions are divided by the scale factor: 300 / 1.5 = 200 and 150 / 1.5 = 100.
  handle_native_drag({NativeDragPhase::Enter, 300, 150, sent}, 1.5, &state, emit);
  auto enter = last_payload();
  EXPECT_EQ(enter.kind, "enter");
  EXPECT_EQ(enter.client_x, 200.0);
  EXPECT_EQ(enter.client_y, 100.0);
  EXPECT_EQ(enter.paths, all);
  EXPECT_EQ(enter.image_paths, (std::vector<std::string>{photo_as_sent.string(), (drops / "folder.png").string()}));
  EXPECT_TRUE(state.dropped_paths.paths.empty());  // entering records nothing

  handle_native_drag({NativeDragPhase::Over, 450, 300, {}}, 1.5, &state, emit);
  auto over = last_payload();
  EXPECT_EQ(over.kind, "over");
  EXPECT_EQ(over.client_x, 300.0);
  EXPECT_EQ(over.client_y, 200.0);
  EXPECT_TRUE(over.paths.empty() && over.image_paths.empty());

  // The allow-list is filled before the event goes out.
  bool admitted_when_emitted = false;
  // Runs the path check at the moment of emission, since a listener may answer the event with an
  // import at once. It then forwards to emit, so the event is still collected.
  EventEmitter checking = [&](std::string_view event, std::string json) {
    admitted_when_emitted = check_dropped_path(state.dropped_paths, photo.string()).has_value();
    emit(event, std::move(json));
  };
  handle_native_drag({NativeDragPhase::Drop, 300, 150, sent}, 1.5, &state, checking);
  EXPECT_TRUE(admitted_when_emitted);
  EXPECT_EQ(emitted.back().first, "vantoro://native-file-drop");
  EXPECT_EQ(emitted.back().second,
            to_json_text(NativeFileDropPayload{"drop", 200.0, 100.0, all, {photo_as_sent.string()}}));
  // Both the path as delivered and its canonical form are recorded; the other four entries leave
  // no trace.
  EXPECT_EQ(state.dropped_paths.paths, (std::unordered_set<fs::path, PathHash>{photo_as_sent, fs::canonical(photo)}));

  // The -1 of a leave is passed on as it is; division by 1.5 would have changed it.
  handle_native_drag({NativeDragPhase::Leave, -1, -1, {}}, 1.5, &state, emit);
  EXPECT_EQ(emitted.back().second, to_json_text(NativeFileDropPayload{"leave", -1.0, -1.0, {}, {}}));
}

// A missing, zero or negative scale counts as 1, so 300 stays 300. Valid ones divide: 300 / 2 =
// 150 and 300 / 1.5 = 200.
TEST_F(FileDrop, ScaleAndMissingState) {
  struct Case {
    std::optional<double> scale;
    double expected_x;
  };
  for (const Case& c : {Case{std::nullopt, 300}, Case{0.0, 300}, Case{-2.0, 300}, Case{2.0, 150}, Case{1.5, 200}}) {
    handle_native_drag({NativeDragPhase::Over, 300, 90, {}}, c.scale, &state, emit);
    EXPECT_EQ(last_payload().client_x, c.expected_x);
  }
  // No registered state: nothing recorded, the event still goes out.
  const fs::path photo = image("a.png");
  // Without a state the image paths are still worked out for the event, but with nothing recorded
  // a later import would be refused.
  handle_native_drag({NativeDragPhase::Drop, 1, 1, {photo}}, 1.0, nullptr, emit);
  EXPECT_EQ(last_payload().image_paths, std::vector<std::string>{photo.string()});
  EXPECT_TRUE(state.dropped_paths.paths.empty());
}

// A path is trimmed, checked for its extension, then looked up in the set. So notes.txt gets the
// format message, while elsewhere.png and folder.png pass by name and fail because the drop did
// not record them. A differently written path to the dropped file is accepted and comes back
// canonical.
TEST_F(FileDrop, OnlyDroppedImagesCanBeImported) {
  const fs::path dropped = image("dropped.png");
  const fs::path elsewhere = image("elsewhere.png");
  test::write_bytes(drops / "notes.txt", {'h', 'i'});
  fs::create_directories(drops / "folder.png");
  drop({dropped, drops / "notes.txt", drops / "folder.png"});

  struct Case {
    std::string path;
    std::optional<AppError> error;
  };
  const Case cases[] = {
      {dropped.string(), std::nullopt},
      {"  " + dropped.string() + "\u3000", std::nullopt},               // blanks around it
      {(drops / "sub" / ".." / "dropped.png").string(), std::nullopt},  // another written form
      {elsewhere.string(), AppError::validation("安全校验未通过：仅允许导入由系统直接拖入的图片文件")},
      {(drops / "folder.png").string(), AppError::validation("安全校验未通过：仅允许导入由系统直接拖入的图片文件")},
      {(drops / "notes.txt").string(), AppError::validation("仅支持 PNG / JPG / WebP 格式的图片文件")},
  };
  for (const auto& c : cases) {
    auto checked = check_dropped_path(state.dropped_paths, c.path);
    if (c.error) {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error(), *c.error) << c.path;
      // The import must stop with the very error of the check, before the store gets involved.
      auto imported = import_dropped_ad_hoc_image_from_path(*state.workspace, state.dropped_paths, c.path);
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error(), *c.error);
    } else {
      ASSERT_TRUE(checked) << c.path;
      EXPECT_EQ(*checked, fs::canonical(dropped));
      auto imported = import_dropped_ad_hoc_image_from_path(*state.workspace, state.dropped_paths, c.path);
      ASSERT_TRUE(imported) << imported.error().message;
      EXPECT_EQ(imported->title, "dropped");
      EXPECT_EQ(fs::canonical(fs::path(imported->local_file_path).parent_path()),
                fs::canonical(dir.path() / "data" / "uploads"));
    }
  }
  // Admitting does not remove: the same file imports again.
  EXPECT_TRUE(import_dropped_ad_hoc_image_from_path(*state.workspace, state.dropped_paths, dropped.string()));

  // Poisoned allow-list.
  state.dropped_paths.poisoned = true;
  // The poisoned flag wins over the lookup: even a path that is in the set is refused, with a
  // storage error.
  EXPECT_EQ(check_dropped_path(state.dropped_paths, dropped.string()).error(), AppError::storage("拖拽路径锁获取失败"));
}

// With a start position, card i lies at x = startX + 312 * i, giving 100, 412 and 724, while y
// stays at 40.
TEST_F(FileDrop, ImageCardsStepBy312AndStopAtTheFirstFailure) {
  const auto a = image("a.png"), b = image("b.png"), c = image("c.png");
  drop({a, b, c});
  auto cards = create_canvas_image_cards_from_paths(*state.workspace, state.dropped_paths, project_id(),
                                                    {a.string(), b.string(), c.string()}, 100.0, 40.0);
  ASSERT_TRUE(cards) << cards.error().message;
  ASSERT_EQ(cards->size(), 3u);
  const double xs[] = {100, 412, 724};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*cards)[i].pos_x, xs[i]);
    EXPECT_EQ((*cards)[i].pos_y, 40.0);
  }
  EXPECT_EQ((*cards)[0].title, "a");

  // Without startX the store places each card.
  auto placed = create_canvas_image_cards_from_paths(*state.workspace, state.dropped_paths, project_id(), {a.string()},
                                                     std::nullopt, std::nullopt);
  ASSERT_TRUE(placed);

  // A second path that fails the check: the first card stays.
  const auto before = state.workspace->load_project(project_id())->image_cards.size();
  // A valid image on disk that was not dropped, so the check refuses it. The list is worked
  // through in order without rollback: a.png adds its card, never.png ends the call, and b.png is
  // not reached, hence one card more.
  const auto never = image("never.png");
  auto failed = create_canvas_image_cards_from_paths(*state.workspace, state.dropped_paths, project_id(),
                                                     {a.string(), never.string(), b.string()}, 0.0, 0.0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "安全校验未通过：仅允许导入由系统直接拖入的图片文件");
  EXPECT_EQ(state.workspace->load_project(project_id())->image_cards.size(), before + 1);
}

// Titles come from the file name without extension. A name of blanks gives none, and each import
// then has its own default: one for templates, one for single images and one for canvas cards.
TEST_F(FileDrop, TemplatesTitlesEmptyListsAndVanishedFiles) {
  const auto named = image("爆款模板.png");
  const auto blank = image("   .png");
  const auto broken = drops / "broken.png";
  test::write_bytes(broken, std::vector<std::uint8_t>(64, 7));
  drop({named, blank, broken});

  auto lib = import_dropped_templates_from_paths(*state.workspace, state.dropped_paths, "grp_default",
                                                 {named.string(), blank.string()});
  ASSERT_TRUE(lib) << lib.error().message;
  std::vector<std::string> titles;
  for (const auto& t : lib->templates) {
    if (!t.is_builtin) titles.push_back(t.title);
  }
  EXPECT_EQ(titles.size(), 2u);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "爆款模板"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "自定义封面模板"), titles.end());

  auto ad_hoc = import_dropped_ad_hoc_image_from_path(*state.workspace, state.dropped_paths, blank.string());
  ASSERT_TRUE(ad_hoc);
  EXPECT_EQ(ad_hoc->title, "拖入参考图");
  auto cards = create_canvas_image_cards_from_paths(*state.workspace, state.dropped_paths, project_id(),
                                                    {blank.string()}, 0.0, 0.0);
  ASSERT_TRUE(cards);
  EXPECT_EQ(cards->front().title, "本地参考图");

  // An empty list is an error with its own text for each command, not a success that changes
  // nothing.
  EXPECT_EQ(import_dropped_templates_from_paths(*state.workspace, state.dropped_paths, "g", {}).error(),
            AppError::validation("未检测到可保存的 PNG / JPG / WebP 封面模板图片"));
  EXPECT_EQ(
      create_canvas_image_cards_from_paths(*state.workspace, state.dropped_paths, project_id(), {}, 0.0, 0.0).error(),
      AppError::validation("未检测到可导入的 PNG / JPG / WebP 图片文件"));

  // A broken image: the store's image check answers.
  auto bad = import_dropped_ad_hoc_image_from_path(*state.workspace, state.dropped_paths, broken.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AppErrorKind::Validation);
  // Gone after the drop: the file system's error.
  fs::remove(named);
  // The path is still in the set, yet the file behind it has gone, so the error is of the storage
  // kind and not the refusal given to undropped files.
  auto gone = import_dropped_ad_hoc_image_from_path(*state.workspace, state.dropped_paths, named.string());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, AppErrorKind::Storage);
}

// The size is checked before the new paths go in. With 1 + 2048 = 2049 entries the limit of 2048
// is exceeded, so the drop clears the set and then adds its own file: early.png is refused and one
// entry is left.
TEST_F(FileDrop, ADropAboveTheLimitEmptiesTheSetFirst) {
  const auto early = image("early.png");
  drop({early});
  // The fillers are put straight into the set and do not exist on disk; they only raise the count.
  for (int i = 0; i < 2048; ++i) state.dropped_paths.paths.insert(drops / ("filler" + std::to_string(i) + ".png"));
  ASSERT_EQ(state.dropped_paths.paths.size(), 2049u);  // early (already canonical) + fillers
  const auto late = image("late.png");
  drop({late});
  EXPECT_FALSE(check_dropped_path(state.dropped_paths, early.string()));
  EXPECT_TRUE(check_dropped_path(state.dropped_paths, late.string()));
  EXPECT_EQ(state.dropped_paths.paths.size(), 1u);  // the temp folder is canonical already: one form

  // At exactly 2048 entries nothing is emptied.
  state.dropped_paths.paths.clear();
  drop({early});
  for (int i = 0; i < 2047; ++i) state.dropped_paths.paths.insert(drops / ("f" + std::to_string(i) + ".png"));
  ASSERT_EQ(state.dropped_paths.paths.size(), 2048u);
  // Here 1 + 2047 = 2048 is not above the limit, so early.png stays admitted. The new path is
  // added on top, which means the set can pass the limit until a later drop empties it.
  drop({late});
  EXPECT_TRUE(check_dropped_path(state.dropped_paths, early.string()));
}

}  // namespace
}  // namespace vantoro
