/*
 * Runs the pick, import and export commands against a real store in a temporary folder, with
 * scripted answers in place of the user. A test queues an answer for each dialog that will open,
 * calls the command, then checks its result, the store and sometimes the requests recorded in
 * dialogs.asked. Results have two layers: the outer one holds a value or an error, the inner
 * optional is empty when nothing was picked. Answers are used in the order queued, so a changed
 * call needs a changed queue.
 */
#include "desktop/dialog_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop_test_support.hpp"
#include "fixture_images.hpp"
#include "scripted_dialogs.hpp"
#include "temp_dir.hpp"
#include "workspace/core/store.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

class DialogCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::shared_ptr<WorkspaceStore> store;
  test::ScriptedDialogs dialogs;
  fs::path picks;  // where the user's own files lie

  void SetUp() override {
    auto s = WorkspaceStore::open(dir.path() / "data", dir.path() / "assets");
    ASSERT_TRUE(s) << s.error().message;
    store = *s;
    picks = dir.path() / "picked";
    fs::create_directories(picks);
  }

  fs::path image(const std::string& name, std::uint32_t w = 32, std::uint32_t h = 24) {
    test::write_bytes(picks / name, fixtures::encode_png(w, h));
    return picks / name;
  }
  // The name may end like an image, but 100 equal bytes decode as none, so the content causes the
  // failure.
  fs::path broken(const std::string& name) {
    test::write_bytes(picks / name, std::vector<std::uint8_t>(100, 0x42));
    return picks / name;
  }

  std::size_t custom_templates() {
    auto lib = store->load_template_library();
    std::size_t n = 0;
    for (const auto& t : lib->templates) n += t.is_builtin ? 0 : 1;
    return n;
  }
  // Returns copies, so a caller may delete logos while looping over them or keep one for a later
  // comparison.
  std::vector<ProductLogo> custom_logos() {
    std::vector<ProductLogo> out;
    auto all = store->list_product_logos();
    for (auto& l : *all) {
      if (!l.is_builtin) out.push_back(l);
    }
    return out;
  }
  // The folder is relative to the data folder and must exist, as directory_iterator throws
  // otherwise.
  std::size_t files_in(const std::string& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path() / "data" / folder)) ++n;
    return n;
  }
};

TEST_F(DialogCommands, CancelAnswersNoneAndChangesNothing) {
  const std::size_t templates = custom_templates();
  const std::size_t logos = custom_logos().size();
  const std::size_t personas = store->list_personas()->size();
  // The export resolves its source before the dialog opens, so it needs a real file in a managed
  // folder; a refused source would end in an error, not a cancel.
  test::write_bytes(dir.path() / "data" / "covers" / "c.png", fixtures::encode_png(20, 20));
  const std::string cover = (dir.path() / "data" / "covers" / "c.png").string();

  struct Case {
    const char* command;
    std::function<bool()> run;  // true: answered none without error
  };
  // The outer result is true for a pick and for a cancel alike; only the empty inner optional
  // tells them apart, hence r && !*r.
  const Case cases[] = {
      {"templates",
       [&] {
         auto r = pick_and_import_templates(*store, dialogs, "grp_default");
         return r && !*r;
       }},
      {"add logo",
       [&] {
         auto r = pick_and_add_product_logo(*store, dialogs, "x", std::nullopt);
         return r && !*r;
       }},
      {"replace logo",
       [&] {
         auto r = pick_and_replace_product_logo_image(*store, dialogs, "logo_x", "x", {});
         return r && !*r;
       }},
      {"persona",
       [&] {
         auto r = pick_and_add_persona(*store, dialogs, true);
         return r && !*r;
       }},
      {"image",
       [&] {
         auto r = pick_and_import_image(*store, dialogs);
         return r && !*r;
       }},
      {"export",
       [&] {
         auto r = export_cover(*store, dialogs, cover, "a.png");
         return r && !*r;
       }},
      {"export folder",
       [&] {
         auto r = pick_export_directory(dialogs);
         return r && !*r;
       }},
  };
  for (const auto& c : cases) {
    dialogs.cancel();
    EXPECT_TRUE(c.run()) << c.command;
  }
  // One-file commands treat a pick that is not a local file as a cancel.
  for (int i = 0; i < 3; ++i) dialogs.answer(std::vector<shell::ChosenEntry>{{std::nullopt, "sftp://host/a.png"}});
  // The star unwraps the outer result, which must hold no error here; the inner optional is what
  // gets tested.
  EXPECT_FALSE(*pick_and_add_persona(*store, dialogs, false));
  EXPECT_FALSE(*pick_and_import_image(*store, dialogs));
  EXPECT_FALSE(*export_cover(*store, dialogs, cover, "a.png"));

  EXPECT_EQ(custom_templates(), templates);
  EXPECT_EQ(custom_logos().size(), logos);
  EXPECT_EQ(store->list_personas()->size(), personas);
  EXPECT_EQ(files_in("uploads"), 0u);
}

// The seven cancels serve seven commands. Requests are recorded even when nothing is picked, so
// the order of calls fixes the order of the expected rows.
TEST_F(DialogCommands, EachDialogHasItsFilter) {
  for (int i = 0; i < 7; ++i) dialogs.cancel();
  (void)pick_and_import_templates(*store, dialogs, "g");
  (void)pick_and_add_product_logo(*store, dialogs, std::nullopt, std::nullopt);
  (void)pick_and_replace_product_logo_image(*store, dialogs, "l", "n", {});
  (void)pick_and_add_persona(*store, dialogs, false);
  (void)pick_and_import_image(*store, dialogs);
  test::write_bytes(dir.path() / "data" / "covers" / "c.png", fixtures::encode_png(20, 20));
  (void)export_cover(*store, dialogs, (dir.path() / "data" / "covers" / "c.png").string(), "封面_3x4.png");
  (void)pick_export_directory(dialogs);

  const std::vector<std::string> images = {"png", "jpg", "jpeg", "webp"};
  struct Expect {
    const char* kind;
    std::optional<std::string> filter;
    std::vector<std::string> extensions;
    bool multiple;
  };
  // Each row describes the call at the same position. Only template import and adding logos allow
  // several files; the folder dialog has no filter.
  const Expect expected[] = {
      {"open", "封面参考图片", images, true},    {"open", "产品 Logo 图片", images, true},
      {"open", "产品 Logo 图片", images, false}, {"open", "出镜人像图片", images, false},
      {"open", "图片文件", images, false},       {"save", "PNG 高清封面", {"png"}, false},
      {"folder", std::nullopt, {}, false},
  };
  ASSERT_EQ(dialogs.asked.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& got = dialogs.asked[i];
    EXPECT_EQ(got.kind, expected[i].kind) << i;
    EXPECT_EQ(got.multiple, expected[i].multiple) << i;
    // Has to be fatal: the block below dereferences the expected filter once the recorded one is
    // present.
    ASSERT_EQ(got.filter.has_value(), expected[i].filter.has_value()) << i;
    if (got.filter) {
      EXPECT_EQ(got.filter->name, *expected[i].filter) << i;
      EXPECT_EQ(got.filter->extensions, expected[i].extensions) << i;
    }
  }
  EXPECT_EQ(dialogs.asked[5].suggested_name, "封面_3x4.png");
}

// Files are imported one by one without rollback: the first is saved, the second ends the command,
// the third is not tried. So the count grows by one despite the error.
TEST_F(DialogCommands, ThreeTemplatesWithABrokenMiddleOne) {
  const std::size_t before = custom_templates();
  dialogs.answer_paths({image("第一张.png"), broken("second.png"), image("third.png")});
  auto r = pick_and_import_templates(*store, dialogs, "grp_default");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppErrorKind::Validation);
  // Either text is accepted, since such bytes may be refused for their unknown format or for
  // failing to decode.
  EXPECT_TRUE(r.error().message.starts_with(kImageDecodeFailedPrefix) ||
              r.error().message == kImageUnknownFormatMessage)
      << r.error().message;

  auto lib = store->load_template_library();
  ASSERT_EQ(custom_templates(), before + 1);
  bool first_there = false, third_there = false;
  for (const auto& t : lib->templates) {
    first_there = first_there || t.title == "第一张";
    third_there = third_there || t.title == "third";
  }
  EXPECT_TRUE(first_there);
  EXPECT_FALSE(third_there);
}

// An unknown group id falls back to grp_default without an error. An entry that has only a URI is
// skipped and must not stop the local one after it.
TEST_F(DialogCommands, TemplatesIntoAnUnknownGroupLandInTheDefaultOne) {
  dialogs.answer(std::vector<shell::ChosenEntry>{{std::nullopt, "sftp://host/x.png"}, {image("ok.png"), ""}});
  auto r = pick_and_import_templates(*store, dialogs, "grp_nowhere");
  ASSERT_TRUE(r && r->has_value()) << (r ? "none" : r.error().message);
  // Counted rather than flagged, so that a double import of one file would show.
  std::size_t found = 0;
  for (const auto& t : (*r)->templates) {
    if (t.title == "ok") {
      EXPECT_EQ(t.group_id, "grp_default");
      ++found;
    }
  }
  EXPECT_EQ(found, 1u);  // the non-local entry was skipped

  // Only non-local entries: nothing imported, none answered.
  dialogs.answer(std::vector<shell::ChosenEntry>{{std::nullopt, "sftp://host/x.png"}});
  auto none = pick_and_import_templates(*store, dialogs, "grp_default");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Holds just what the naming rules decide. The defaulted comparison also takes keyword order into
// account.
struct Logo {
  std::string name;
  std::vector<std::string> keywords;
  bool operator==(const Logo&) const = default;
};
// Lets gtest print readable lists when a comparison fails; it is found because it shares the
// namespace of Logo.
std::ostream& operator<<(std::ostream& os, const Logo& l) {
  os << l.name << " [";
  for (const auto& k : l.keywords) os << k << ";";
  return os << "]";
}

// A given name and keyword list apply to the first file only. A missing name falls back to the
// file name without extension, missing keywords to the final logo name.
TEST_F(DialogCommands, LogoNamingRules) {
  struct Case {
    const char* what;
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> keywords;
    std::vector<std::string> files;
    std::vector<Logo> expected;  // in file order
  };
  // In the first row one.png gets the trimmed name Alpha and kw1, while two.png becomes two with
  // the keyword two. In the last row the blank name gives way to gamma, yet the keyword k is kept.
  const Case cases[] = {
      {"padded name, one keyword, two files",
       "  Alpha  ",
       std::vector<std::string>{"kw1"},
       {"one.png", "two.png"},
       {{"Alpha", {"kw1"}}, {"two", {"two"}}}},
      {"name and keywords null", std::nullopt, std::nullopt, {"solo.png"}, {{"solo", {"solo"}}}},
      {"name, empty keyword list", "Beta", std::vector<std::string>{}, {"b.png"}, {{"Beta", {"Beta"}}}},
      {"blank name counts as none", "   ", std::vector<std::string>{"k"}, {"gamma.png"}, {{"gamma", {"k"}}}},
  };
  for (const auto& c : cases) {
    // Removes the logos of the previous case, so the comparison sees this case alone.
    for (const auto& l : custom_logos()) ASSERT_TRUE(store->delete_product_logo(l.id));
    std::vector<fs::path> paths;
    for (const auto& f : c.files) paths.push_back(image(f));
    dialogs.answer_paths(paths);
    auto r = pick_and_add_product_logo(*store, dialogs, c.name, c.keywords);
    ASSERT_TRUE(r && r->has_value()) << c.what;
    EXPECT_EQ((*r)->size(), store->list_product_logos()->size()) << c.what;  // the whole list
    // Logos made in the same second have no order of their own: compare by name.
    std::vector<Logo> got;
    for (const auto& l : custom_logos()) got.push_back(Logo{l.name, l.keywords});
    std::vector<Logo> expected = c.expected;
    auto by_name = [](const Logo& a, const Logo& b) { return a.name < b.name; };
    std::sort(got.begin(), got.end(), by_name);
    std::sort(expected.begin(), expected.end(), by_name);
    EXPECT_EQ(got, expected) << c.what;
  }
}

// The id belonged to a real logo until its deletion, and the picked file is a valid image, so the
// expected error concerns the logo.
TEST_F(DialogCommands, ReplacingTheImageOfADeletedLogo) {
  dialogs.answer_paths({image("logo.png")});
  auto added = pick_and_add_product_logo(*store, dialogs, "Gone", std::nullopt);
  ASSERT_TRUE(added && added->has_value());
  const std::string id = custom_logos().front().id;
  ASSERT_TRUE(store->delete_product_logo(id));

  dialogs.answer_paths({image("new.png")});
  auto r = pick_and_replace_product_logo_image(*store, dialogs, id, "Gone", {"g"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::not_found("未找到目标产品 Logo"));

  // A live logo gets the new image.
  dialogs.answer_paths({image("first.png")});
  ASSERT_TRUE(pick_and_add_product_logo(*store, dialogs, "Live", std::nullopt));
  // A copy that keeps the old asset path for the comparison below; with Gone deleted, front() is
  // Live.
  const auto live = custom_logos().front();
  dialogs.answer_paths({image("second.png", 40, 40)});
  auto replaced = pick_and_replace_product_logo_image(*store, dialogs, live.id, "Live", {"l"});
  ASSERT_TRUE(replaced && replaced->has_value()) << (replaced ? "none" : replaced.error().message);
  EXPECT_NE(custom_logos().front().local_asset_path, live.local_asset_path);
}

TEST_F(DialogCommands, PersonaAndImageImports) {
  dialogs.answer_paths({image("本人.png", 64, 64)});
  auto persona = pick_and_add_persona(*store, dialogs, true);
  ASSERT_TRUE(persona && persona->has_value()) << (persona ? "none" : persona.error().message);
  EXPECT_EQ((*persona)->label, "本人");
  EXPECT_TRUE((*persona)->is_default);

  // A FIFO is never opened for reading: the image check's text, at once.
  ASSERT_EQ(::mkfifo((picks / "pipe.png").c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until a writer appears, and none does here, so a command
  // that read it without checking the file type would hang the test.
  dialogs.answer_paths({picks / "pipe.png"});
  auto fifo = pick_and_add_persona(*store, dialogs, false);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), AppError::validation(std::string(kImageEmptyOrDamagedMessage)));
  dialogs.answer_paths({picks / "pipe.png"});
  EXPECT_EQ(pick_and_import_image(*store, dialogs).error(),
            AppError::validation(std::string(kImageEmptyOrDamagedMessage)));

  const fs::path mine = image("mine.png");
  dialogs.answer_paths({mine});
  auto stored = pick_and_import_image(*store, dialogs);
  ASSERT_TRUE(stored && stored->has_value());
  const fs::path path(**stored);
  // Made canonical on both sides, because one folder can be written in several ways, for instance
  // through a symbolic link.
  EXPECT_EQ(fs::canonical(path.parent_path()), fs::canonical(dir.path() / "data" / "uploads"));
  EXPECT_NE(path, mine);
  // Also shows that the original stays in place: had it been moved, it would read as empty and
  // differ.
  EXPECT_EQ(test::read_bytes(path), test::read_bytes(mine));

  // A picked file that does not exist gives a storage error, whereas the FIFO failed validation.
  dialogs.answer_paths({picks / "gone.png"});
  auto gone = pick_and_import_image(*store, dialogs);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, AppErrorKind::Storage);
}

TEST_F(DialogCommands, ExportResolvesFirstAndCopiesUnchanged) {
  // Outside the managed folders: the resolver refuses before any dialog.
  const fs::path outside = image("outside.png");
  auto refused = export_cover(*store, dialogs, outside.string(), "x.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AppErrorKind::Validation);
  EXPECT_TRUE(dialogs.asked.empty());

  // A WebP cover saved under a .png name keeps its WebP bytes: the extension of the destination
  // triggers no conversion.
  const auto webp = fixtures::encode_webp(30, 40);
  const fs::path cover = dir.path() / "data" / "covers" / "cover_1.webp";
  test::write_bytes(cover, webp);
  // Neither exports nor deep exists yet, so the export has to create both.
  const fs::path dest = dir.path() / "exports" / "deep" / "封面.png";
  dialogs.answer_paths({dest});
  // Blanks around the source path are trimmed before it is resolved.
  auto saved = export_cover(*store, dialogs, "  " + cover.string() + " ", "封面.png");
  ASSERT_TRUE(saved && saved->has_value()) << (saved ? "none" : saved.error().message);
  EXPECT_EQ(**saved, dest.string());
  EXPECT_EQ(test::read_bytes(dest), webp);

  dialogs.answer_paths({dir.path() / "exports"});
  auto folder = pick_export_directory(dialogs);
  ASSERT_TRUE(folder && folder->has_value());
  EXPECT_EQ(**folder, (dir.path() / "exports").string());
}

}  // namespace
}  // namespace vantoro
