// The managed-file operations on a real store in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture_images.hpp"
#include "support/ids.hpp"
#include "workspace/core/store.hpp"
#include "workspace/files/managed_files.hpp"

namespace vantoro {
namespace {
namespace fs = std::filesystem;

// Taken from a build definition, so the tests find the shipped assets whatever the working folder
// is.
const fs::path kPublic = fs::path(VANTORO_SOURCE_DIR) / "public";

struct StoreFixture : ::testing::Test {
  // The random part gives each test its own root, so neither tests nor parallel runs share a
  // database.
  fs::path root = fs::temp_directory_path() / ("vantoro_store_files_" + uuid_v4_hex());
  std::shared_ptr<WorkspaceStore> store;

  // A fatal failure here makes gtest skip the test body, so tests may use `store` without checking
  // it.
  void SetUp() override {
    auto opened = WorkspaceStore::open(root, kPublic);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    store = *opened;
    // The project that add_card refers to by this fixed id.
    exec("INSERT OR IGNORE INTO projects (id, name, created_at, updated_at) VALUES ('proj_files_test', 't', 0, 0)");
  }
  void TearDown() override {
    // The fixture lets go of the store before its folder is deleted. The error_code form of
    // remove_all keeps a failed clean-up from throwing.
    store.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The ASSERTs return only from this helper; the calling test carries on, though marked as
  // failed. The connection guard is released on return, so the helpers can be called one after
  // another.
  void exec(const std::string& sql) {
    auto guard = store->lock_conn();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(guard->conn().exec_batch(sql).has_value()) << sql;
  }

  // The JSON is bound as a parameter and stored as given, which lets tests insert text that is not
  // valid JSON.
  void add_card(const std::string& params_json) {
    auto guard = store->lock_conn();
    ASSERT_TRUE(guard.has_value());
    auto done = guard->conn().execute(
        "INSERT INTO generator_cards (id, project_id, workflow_id, pos_x, pos_y, params_json, created_at, updated_at) "
        "VALUES (?1, 'proj_files_test', 'viral_cover_recreate_v1', 0, 0, ?2, 0, 0)",
        new_id("gen_"), params_json);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    ASSERT_EQ(*done, 1);
  }

  // Passes on a failure to get the connection as an error, so it cannot be mistaken for "not
  // referenced".
  Result<bool> referenced(std::string_view path) {
    auto guard = store->lock_conn();
    if (!guard) return fail(guard.error());
    return is_asset_path_referenced(guard->conn(), path);
  }
};

TEST_F(StoreFixture, ReferenceTestLooksAtThreeParameterFieldsExactly) {
  const std::string p = "/data/uploads/img_a.png";
  // Each row stores its cards and asks about the same path. The persona photo does not count as a
  // reference. Text that lacks its closing brace does not count either, even though it contains
  // the path, and the comparison ignores neither blanks nor letter case.
  struct R {
    std::string name;
    std::vector<std::string> cards;
    bool want;
  } table[] = {
      {"no cards", {}, false},
      {"reference image", {R"({"refImageSource":"/data/uploads/img_a.png"})"}, true},
      {"background image", {R"({"bgImagePath":"/data/uploads/img_a.png"})"}, true},
      {"one of the custom logos", {R"({"customLogoPaths":["/x.png","/data/uploads/img_a.png"]})"}, true},
      {"array form", {R"(["/data/uploads/img_a.png"])"}, true},
      {"persona photo only", {R"({"personaImagePath":"/data/uploads/img_a.png"})"}, false},
      {"unreadable text naming it", {R"({"refImageSource":"/data/uploads/img_a.png")", R"({"bgImagePath":1})"}, false},
      {"blank or case differs",
       {R"({"refImageSource":" /data/uploads/img_a.png"})", R"({"bgImagePath":"/DATA/uploads/img_a.png"})"},
       false},
      {"an unreadable card does not hide a later one",
       {"not json", R"({"customLogoPaths":["/data/uploads/img_a.png"]})"},
       true},
  };
  for (const R& r : table) {
    SCOPED_TRACE(r.name);
    // Clears the cards of the row before, which could otherwise supply the match.
    exec("DELETE FROM generator_cards");
    for (const auto& card : r.cards) add_card(card);
    auto got = referenced(p);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, r.want);
  }
}

TEST_F(StoreFixture, ReferenceTestReportsADatabaseFailure) {
  // Without the cards table the query cannot run. The answer must then be an error and not false,
  // since false would suggest that the file is unused.
  exec(
      "PRAGMA foreign_keys = OFF; DROP TABLE result_cards; DROP TABLE generation_batches; DROP TABLE generator_cards;");
  auto got = referenced("/x.png");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, AppErrorKind::Storage);
}

TEST_F(StoreFixture, SavedUploadAndBuiltinImagesResolve) {
  const auto png = fixtures::encode_png(24, 24);
  auto saved = store->save_upload_image(png);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // Feeds the text returned by the save straight back in, so the stored form of a path must be one
  // the resolver accepts.
  auto resolved = store->resolve_asset_path(*saved, kPublic);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  EXPECT_EQ(*resolved, fs::canonical(*saved));
  EXPECT_EQ(resolved->parent_path(), fs::canonical(root / "uploads"));

  auto logo = store->resolve_asset_path("/builtin/logos/logo_doubao.png", kPublic);
  ASSERT_TRUE(logo.has_value()) << logo.error().message;
  EXPECT_EQ(*logo, fs::canonical(kPublic / "builtin" / "logos" / "logo_doubao.png"));

  // Builtin texts never reach a managed folder and the reverse.
  auto builtin_escape = store->resolve_asset_path("/builtin/../../README.md", kPublic);
  ASSERT_FALSE(builtin_escape.has_value());
  EXPECT_EQ(builtin_escape.error().message, kBadBuiltinPathMessage);
  // This is the logo file resolved above, now named by its real location. It is refused because
  // only a builtin text leads into the assets.
  auto outside = store->resolve_asset_path((kPublic / "builtin" / "logos" / "logo_doubao.png").string(), kPublic);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message, kOutsideManagedFoldersMessage);
}

}  // namespace
}  // namespace vantoro
