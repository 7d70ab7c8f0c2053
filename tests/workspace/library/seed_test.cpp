// Seeding at opening: the default project, the default template group, the
// builtin templates and logos with their times, tombstones that keep deleted
// builtins away, the refresh rules by old version, and a project's first card.
#include "model/seed.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "library_fixture.hpp"
#include "model/canvas.hpp"
#include "support/ids.hpp"
#include "workspace/library/seed.hpp"

namespace vantoro {
namespace {

// Parses the embedded catalog with the program's own parser, so the tests compare against what
// seeding reads. A fatal ASSERT cannot be used in a function that returns a value, so a parse
// error records a failure and gives an empty list, which the size checks of the callers then
// catch.
std::vector<SeedBuiltinLogoRaw> builtin_logos() {
  auto list = seed_builtin_logo_list_from_json(kBuiltinLogosJson);
  EXPECT_TRUE(list) << list.error();
  return list ? *list : std::vector<SeedBuiltinLogoRaw>{};
}

std::vector<SeedBuiltinTemplateRaw> builtin_templates() {
  auto list = seed_builtin_template_list_from_json(kBuiltinTemplatesJson);
  EXPECT_TRUE(list) << list.error();
  return list ? *list : std::vector<SeedBuiltinTemplateRaw>{};
}

// The position matters because seeding takes it off the creation time: the logo at index i is
// stamped i seconds before the seeding time. An unknown id records a failure and gives -1.
std::int64_t logo_position(std::string_view id) {
  const auto logos = builtin_logos();
  for (std::size_t i = 0; i < logos.size(); ++i) {
    if (logos[i].id == id) return static_cast<std::int64_t>(i);
  }
  ADD_FAILURE() << "no builtin logo " << id;
  return -1;
}

// Binary mode keeps line endings as they are on disk, which a byte for byte comparison needs. A
// file that cannot be opened reads as an empty string.
std::string source_file(const char* relative) {
  std::ifstream in(std::filesystem::path(VANTORO_SOURCE_DIR) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltinCatalogCopies, AreTheCatalogFilesByteForByte) {
  EXPECT_EQ(kBuiltinTemplatesJson, source_file("public/builtin/templates.json"));
  EXPECT_EQ(kBuiltinLogosJson, source_file("public/builtin/logos.json"));
  // A missing file reads as empty and would equal an empty copy, so the comparison of the logos
  // proves something only if the copy has content.
  EXPECT_FALSE(kBuiltinLogosJson.empty());
}

// Brackets an opening between two clock readings. Seeding stamps rows with the current time, which
// a test cannot know exactly, so the tests accept a stamp from before to after, both included.
class Seeding : public test::LibraryStore {
 protected:
  // The base SetUp opens the store and thereby seeds it, so the first reading has to come ahead of
  // that call and the second after it.
  void SetUp() override {
    before = unix_now_secs();
    LibraryStore::SetUp();
    after = unix_now_secs();
  }

  // Reopens as if the database had been left at `version`.
  void reopen_from_version(int version) {
    // The version is written through the store that is still open, and the next opening reads it
    // to choose its refresh steps. The order cannot be swapped: after reopen the decision has
    // already been made.
    exec("PRAGMA user_version = " + std::to_string(version));
    // The window moves to this opening, so times checked afterwards must come from the reopening
    // and not from SetUp.
    before = unix_now_secs();
    reopen();
    after = unix_now_secs();
  }

  std::int64_t before = 0;
  std::int64_t after = 0;
};

TEST_F(Seeding, FreshDatabaseGetsDefaultProjectGroupTemplatesAndLogos) {
  // The last selected column is a comparison, which SQLite gives as 1 when both times are equal.
  // Mark 0 leaves the project open for its first generator card.
  EXPECT_EQ(rows("SELECT name, seeded_initial_card, viewport_json, created_at = updated_at FROM projects"),
            "默认爆款封面画布|0|" + to_json_text(CanvasViewport{}) + "|1");
  EXPECT_EQ(rows("SELECT id, name, sort_order, is_default FROM template_groups"), "grp_default|默认分组|0|1");

  // Templates count up from the seeding time, in list order.
  const auto templates = builtin_templates();
  ASSERT_EQ(templates.size(), 6u);
  // The smallest time belongs to the template at index 0 and is the base for the rest: index 5
  // must show t0 + 5.
  const std::int64_t t0 = integer("SELECT MIN(created_at) FROM template_items");
  EXPECT_GE(t0, before);
  EXPECT_LE(t0, after);
  for (std::size_t i = 0; i < templates.size(); ++i) {
    const auto& t = templates[i];
    // The whole row is compared as one text with | between the columns. A catalog entry without a
    // sub title has to come out as an empty field.
    EXPECT_EQ(rows("SELECT group_id, title, local_asset_path, native_aspect_ratio, recommended_workflow_id, "
                   "example_main_title, example_sub_title, default_pop_fx, is_builtin, created_at, updated_at "
                   "FROM template_items WHERE id = '" +
                   t.template_id + "'"),
              "grp_default|" + t.title + "|/builtin/templates/" + t.template_id + ".webp|3:4|" +
                  "viral_cover_recreate_v1|" + t.example_main_title + "|" + t.example_sub_title.value_or("") +
                  "|keep_original|1|" + std::to_string(t0 + static_cast<std::int64_t>(i)) + "|" +
                  std::to_string(t0 + static_cast<std::int64_t>(i)));
  }

  // Logos count down; the refresh of a fresh database sets every updated_at
  // to the seeding time.
  const auto logos = builtin_logos();
  ASSERT_EQ(logos.size(), 65u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM product_logos"), 65);
  // Here the largest time is the base, because logos count down: index 0 has l0 and index 64 has
  // l0 - 64, while updated_at is l0 for both.
  const std::int64_t l0 = integer("SELECT MAX(created_at) FROM product_logos");
  EXPECT_GE(l0, before);
  EXPECT_LE(l0, after);
  for (std::size_t i = 0; i < logos.size(); ++i) {
    const auto& l = logos[i];
    EXPECT_EQ(rows("SELECT name, keywords_json, local_asset_path, is_builtin, created_at, updated_at "
                   "FROM product_logos WHERE id = '" +
                   l.id + "'"),
              l.name + "|" + to_json_text(l.keywords) + "|/builtin/logos/" + l.id + ".png|1|" +
                  std::to_string(l0 - static_cast<std::int64_t>(i)) + "|" + std::to_string(l0));
  }
  // The loop above takes its expected keywords from the same parser that seeding uses, so a parser
  // that lost some would go unnoticed. This literal list and the total of 123 below do not depend
  // on it.
  EXPECT_EQ(scalar("SELECT keywords_json FROM product_logos WHERE id = 'logo_doubao'"),
            R"(["豆包","豆包ai","doubao"])");
  EXPECT_EQ(integer("SELECT SUM(json_array_length(keywords_json)) FROM product_logos"), 123);
}

// Complete rows are compared, times included, so an opening that merely rewrites a stamp with a
// later time fails too. The two larger tables are sorted by id to make their text comparable.
TEST_F(Seeding, SecondOpeningChangesNothing) {
  const std::string seeded = rows("SELECT * FROM projects") + rows("SELECT * FROM template_groups") +
                             rows("SELECT * FROM template_items ORDER BY id") +
                             rows("SELECT * FROM product_logos ORDER BY id");
  reopen();
  EXPECT_EQ(rows("SELECT * FROM projects") + rows("SELECT * FROM template_groups") +
                rows("SELECT * FROM template_items ORDER BY id") + rows("SELECT * FROM product_logos ORDER BY id"),
            seeded);
}

// Deleting through the store leaves a tombstone, while the plain SQL DELETE further down leaves
// none. That is why the first two builtins stay away and the later two return.
TEST_F(Seeding, TombstonedBuiltinsNeverComeBackAndStillCountInTheTimes) {
  ASSERT_TRUE(store->delete_template_item("tpl_cutout_003"));
  ASSERT_TRUE(store->delete_product_logo("logo_feishu"));
  // The versions cover the refresh rules: 0 refreshes logos and templates, 8 templates alone, and
  // 9 neither. A tombstone has to hold in all three.
  for (int version : {0, 8, 9}) {
    SCOPED_TRACE(version);
    reopen_from_version(version);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM template_items WHERE id = 'tpl_cutout_003'"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM product_logos WHERE id = 'logo_feishu'"), 0);
    // One template of 6 and one logo of 65 are gone, which leaves 5 and 64; the other builtins
    // must not suffer from the refresh.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM template_items"), 5);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM product_logos"), 64);
  }
  // Re-inserted rows keep the offsets of their list positions.
  exec("DELETE FROM template_items WHERE id IN ('tpl_cutout_002', 'tpl_cutout_004')");
  reopen_from_version(9);
  // The deleted tpl_cutout_003 lies between these two and still uses up its second. If tombstoned
  // entries were skipped in the count, the difference would be 1.
  EXPECT_EQ(integer("SELECT (SELECT created_at FROM template_items WHERE id = 'tpl_cutout_004') - "
                    "(SELECT created_at FROM template_items WHERE id = 'tpl_cutout_002')"),
            2);
}

// Pairs the version a database was left at with the refreshes its next opening must make. Both
// limits are exclusive, so version 9 itself refreshes nothing.
struct RefreshCase {
  int old_version;
  bool logos_refreshed;      // below 7
  bool templates_refreshed;  // below 9
};

// Seeding already derives from the gtest Test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SeedingRefresh : public Seeding, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(SeedingRefresh, UpdatesOnlyWhatTheRulesSay) {
  const RefreshCase c = GetParam();
  // The path lies in the data directory and not under /builtin/logos/, which is how this row
  // differs from a logo whose image was left alone.
  const std::string replaced = (data_root() / "logos" / "logo_kimi_abc.png").string();
  // Prepares one row for each rule: doubao is edited but keeps its builtin image, kimi has its
  // image replaced too, and grok is removed without a tombstone. Of the two added templates,
  // tpl_shock_001 is marked builtin and tpl_review_002 is not.
  exec(
      "UPDATE product_logos SET name = '改名', keywords_json = '[\"x\"]' WHERE id = 'logo_doubao';"
      "UPDATE product_logos SET name = '我的', keywords_json = '[]', local_asset_path = '" +
      replaced +
      "' WHERE id = 'logo_kimi';"
      "DELETE FROM product_logos WHERE id = 'logo_grok';"
      "INSERT INTO template_groups VALUES ('grp_mine', '我的分组', 1, 0, 1);"
      "UPDATE template_items SET title = '我的模板', group_id = 'grp_mine' WHERE id = 'tpl_cutout_001';"
      "UPDATE template_groups SET name = '改过的默认' WHERE id = 'grp_default';"
      "INSERT INTO template_items (id, group_id, title, local_asset_path, is_builtin, created_at, updated_at) "
      "VALUES ('tpl_shock_001', 'grp_default', '旧内置', '/builtin/templates/tpl_shock_001.webp', 1, 1, 1),"
      "       ('tpl_review_002', 'grp_default', '同名自定义', '/x.png', 0, 1, 1);");
  reopen_from_version(c.old_version);

  const auto logos = builtin_logos();
  const auto doubao = logos[static_cast<std::size_t>(logo_position("logo_doubao"))];
  const std::string doubao_row = rows("SELECT name, keywords_json FROM product_logos WHERE id = 'logo_doubao'");
  // The edited name and keywords are overwritten by a refresh, because the image is still the
  // builtin one. From version 7 on the edit stays.
  EXPECT_EQ(doubao_row, c.logos_refreshed ? doubao.name + "|" + to_json_text(doubao.keywords) : "改名|[\"x\"]");
  // A replaced image keeps the logo as the user made it.
  EXPECT_EQ(rows("SELECT name, keywords_json, local_asset_path FROM product_logos WHERE id = 'logo_kimi'"),
            "我的|[]|" + replaced);
  // A missing logo is inserted again, at its list position's time.
  const std::int64_t i = logo_position("logo_grok");
  const std::string grok = rows("SELECT created_at, updated_at FROM product_logos WHERE id = 'logo_grok'");
  const std::int64_t created = integer("SELECT created_at FROM product_logos WHERE id = 'logo_grok'");
  // The row was stamped with the seeding time less i, so adding i gives that time back, and it
  // must fall within the reopening.
  EXPECT_GE(created + i, before);
  EXPECT_LE(created + i, after);
  // The insert writes the same time in both columns, and a logo refresh then raises updated_at to
  // the seeding time. For i = 10 and time T the row reads T-10|T-10 without the refresh and T-10|T
  // with it.
  EXPECT_EQ(grok, std::to_string(created) + "|" + std::to_string(c.logos_refreshed ? created + i : created));

  // Templates: the user's title and group stay, refresh or not; the default
  // group keeps its new name.
  EXPECT_EQ(rows("SELECT title, group_id FROM template_items WHERE id = 'tpl_cutout_001'"), "我的模板|grp_mine");
  EXPECT_EQ(scalar("SELECT name FROM template_groups WHERE id = 'grp_default'"), "改过的默认");
  // A template refresh removes this row, which is marked builtin but is not among the seeded
  // templates. The next check shows that a custom row with is_builtin 0 is left in place.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM template_items WHERE id = 'tpl_shock_001'"), c.templates_refreshed ? 0 : 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM template_items WHERE id = 'tpl_review_002'"), 1);
}

// 6 and 8 lie on either side of the logo limit 7, 8 and 9 on either side of the template limit 9,
// and 12 stands for a version above both.
INSTANTIATE_TEST_SUITE_P(ByOldVersion, SeedingRefresh,
                         ::testing::Values(RefreshCase{6, true, true}, RefreshCase{8, false, true},
                                           RefreshCase{9, false, false}, RefreshCase{12, false, false}));

TEST_F(Seeding, FirstGeneratorCardOnlyOnceAndOnlyForAFreshProject) {
  const std::string fresh = first_project_id();
  auto created = store->create_project("新工程");
  ASSERT_TRUE(created);

  auto first = store->seed_initial_generator_card(fresh, "viral_cover_recreate_v1", default_generator_card_params());
  ASSERT_TRUE(first) << first.error().message;
  // The answer has two layers: the outer result tells whether the call failed, the inner optional
  // whether a card was made. Having nothing to seed is a success with an empty optional.
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->project_id, fresh);
  EXPECT_EQ((*first)->workflow_id, "viral_cover_recreate_v1");
  EXPECT_EQ((*first)->pos_x, 80.0);
  EXPECT_EQ((*first)->pos_y, 80.0);
  // The mark is set along with the card, so the project is not offered another one, which the
  // first case below relies on.
  EXPECT_EQ(integer("SELECT seeded_initial_card FROM projects WHERE id = '" + fresh + "'"), 1);

  struct Case {
    const char* what;
    std::string project_id;
  };
  // The first two projects are turned away by their mark of 1, the third because it has no row. An
  // unknown project is no error here, unlike in load_project.
  const Case none_cases[] = {
      {"already seeded", fresh},
      {"made by create_project", created->project.id},
      {"unknown project", "proj_missing"},
  };
  for (const Case& c : none_cases) {
    SCOPED_TRACE(c.what);
    auto again =
        store->seed_initial_generator_card(c.project_id, "viral_cover_recreate_v1", default_generator_card_params());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->has_value());
  }
  // This counts the cards of all projects, so none of the three calls can have added one
  // elsewhere.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM generator_cards"), 1);

  // A project that has a generator card although its mark is 0 gets none and
  // stays unmarked.
  exec("UPDATE projects SET seeded_initial_card = 0 WHERE id = '" + fresh + "'");
  auto with_card = store->seed_initial_generator_card(fresh, "x", default_generator_card_params());
  ASSERT_TRUE(with_card);
  EXPECT_FALSE(with_card->has_value());
  EXPECT_EQ(integer("SELECT seeded_initial_card FROM projects WHERE id = '" + fresh + "'"), 0);
}

}  // namespace
}  // namespace vantoro
