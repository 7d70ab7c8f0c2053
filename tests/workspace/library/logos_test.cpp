// Product logos: the keyword rule, import, update with and without a new
// image (errors, file clean-up, a failing reference check that must leave the
// row and both files as they were), delete with tombstones, and the list.
#include <gtest/gtest.h>

#include <string>

#include "library_fixture.hpp"
#include "workspace/files/managed_files.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {
namespace {

using Strings = std::vector<std::string>;

// Pure rule, no store: each given entry may hold several keywords, and the results of all entries
// are joined in order.
TEST(LogoKeywords, SplitTrimDropRepeatsCutAndFallBackToTheName) {
  struct Case {
    const char* what;
    std::string name;
    Strings given;
    Strings want;
  };
  // In the first case the comma, semicolon and line break give five parts; "apple" and "APPLE"
  // repeat "Apple" by ASCII case and drop out, and the first spelling stays. Ä and ä both stay,
  // since only ASCII letters are folded. Without a usable keyword the name steps in, cut like one:
  // 10 x and 22 y make 32. A blank name gives an empty list.
  const Case cases[] = {
      {"separators and ASCII repeats", "苹果", {"苹果，Apple;apple", "APPLE\n平板"}, {"苹果", "Apple", "平板"}},
      {"full-width semicolon and comma", "n", {"甲；乙，丙,丁"}, {"甲", "乙", "丙", "丁"}},
      {"ideographic comma and CR do not split", "n", {"a、b", "c\rd"}, {"a、b", "c\rd"}},
      {"tabs trimmed at the ends only", "n", {"\tx\ty\t"}, {"x\ty"}},
      {"only blanks and separators", "Foo", {" , ;\n ；，\u3000"}, {"Foo"}},
      {"no keywords, blank name", "  ", {}, {}},
      {"non-ASCII letters compare exactly", "n", {"Ä", "ä", "Straße", "STRASSE"}, {"Ä", "ä", "Straße", "STRASSE"}},
      {"cut to 32 characters", "n", {std::string(40, 'k')}, {std::string(32, 'k')}},
      {"name cut to 32 as the keyword",
       std::string(10, 'x') + std::string(30, 'y'),
       {},
       {std::string(10, 'x') + std::string(22, 'y')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(normalize_logo_keywords(c.name, c.given), c.want);
  }
}

class Logos : public test::LibraryStore {
 protected:
  // Answers a pointer into the given list, so it is valid only while that list lives and is
  // unchanged; null when the id is absent.
  const ProductLogo* find(const std::vector<ProductLogo>& list, std::string_view id) {
    for (const auto& l : list) {
      if (l.id == id) return &l;
    }
    return nullptr;
  }
  // Imports a logo and answers it as the returned list shows it.
  ProductLogo import(const std::string& name, const Strings& keywords = {}) {
    // The store answers with the whole list, not the new id. The new logo is found as the one that
    // was not in the list taken before.
    auto before = store->list_product_logos();
    auto list = store->import_product_logo_bytes(name, keywords, test::make_png(64, 64));
    EXPECT_TRUE(before && list) << (list ? "" : list.error().message);
    // ASSERT macros can't be used in a function that returns a value, so the check above only
    // records the failure and this line keeps the loop from reading a failed result.
    if (!before || !list) return {};
    for (const auto& l : *list) {
      if (find(*before, l.id) == nullptr) return l;
    }
    ADD_FAILURE() << "no new logo in the list";
    return {};
  }
  // A generator card of the default project that lists `path` among its logos.
  void reference(const std::string& path) {
    // The store looks for a logo's path in the cards' parameters before it removes a file, so one
    // stored card is enough to protect it.
    GeneratorCardParams params = default_generator_card_params();
    params.custom_logo_paths = {path};
    ASSERT_TRUE(store->create_generator_card(first_project_id(), "w", std::nullopt, std::nullopt, params));
  }
  // Takes the path as stored text and converts it, since that is the form the rows hold.
  bool exists(const std::string& stored) { return std::filesystem::exists(path_from_stored_text(stored)); }
};

TEST_F(Logos, ImportNamesStoresAndListsFirst) {
  const ProductLogo blank = import(" \u3000 ");
  EXPECT_TRUE(blank.id.starts_with("logo_custom_"));
  EXPECT_EQ(blank.name, "自定义产品");
  // The default name is settled before the keywords, so the fallback keyword is that name and not
  // the blank one that was given.
  EXPECT_EQ(blank.keywords, Strings{"自定义产品"});
  EXPECT_FALSE(blank.is_builtin);
  // An import names its file after the id alone; replacements add a suffix, as the tests below
  // check.
  EXPECT_EQ(path_from_stored_text(blank.local_asset_path), data_root() / "logos" / (blank.id + ".png"));
  EXPECT_TRUE(exists(blank.local_asset_path));

  const ProductLogo long_name = import(std::string(40, 'L'), {"x, y"});
  EXPECT_EQ(long_name.name, std::string(32, 'L'));
  EXPECT_EQ(long_name.keywords, (Strings{"x", "y"}));

  auto refused = store->import_product_logo_bytes("n", {}, std::vector<std::uint8_t>(20, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::validation("不支持的图片格式（仅支持 PNG / JPG / WebP）"));
  // One file for each of the two imports; the refused bytes left none.
  EXPECT_EQ(files_in("logos"), 2u);
}

TEST_F(Logos, ListOrderAndUnreadableKeywords) {
  // Times and ids are planted to separate the sort keys: two builtins, two custom logos with the
  // same time, and an older custom one.
  exec(
      "DELETE FROM product_logos;"
      "INSERT INTO product_logos VALUES "
      "('b_old', 'b', '[\"k\"]', '/builtin/logos/b.png', 1, 10, 10),"
      "('b_new', 'b', '{\"not\":1}', '/builtin/logos/b.png', 1, 20, 20),"
      "('c_b', 'c', '[1]', '/c.png', 0, 15, 15),"
      "('c_a', 'c', 'oops', '/c.png', 0, 15, 15),"
      "('c_old', 'c', '[]', '/c.png', 0, 5, 5);");
  auto list = store->list_product_logos();
  ASSERT_TRUE(list) << list.error().message;
  Strings ids;
  for (const auto& l : *list) ids.push_back(l.id);
  // Custom logos come before builtins although b_new is the newest row. Within a group the newer
  // is first, and the tie at 15 is settled by id, c_a before c_b.
  EXPECT_EQ(ids, (Strings{"c_a", "c_b", "c_old", "b_new", "b_old"}));
  // A JSON object and text that is no JSON both read as no keywords, so one bad row does not cost
  // the caller the whole list.
  EXPECT_TRUE(find(*list, "b_new")->keywords.empty());
  EXPECT_TRUE(find(*list, "c_a")->keywords.empty());
  EXPECT_EQ(find(*list, "b_old")->keywords, Strings{"k"});
}

// Each case breaks one rule, and the pairs with and without an image show that the image does not
// change which error is answered.
TEST_F(Logos, UpdateErrorsWriteNothing) {
  const auto png = test::make_png(32, 32);
  // The whole table as text, so that a change to any column of any logo would be seen.
  const std::string before = rows("SELECT * FROM product_logos ORDER BY id");
  struct Case {
    const char* what;
    std::string id;
    std::string name;
    std::optional<std::vector<std::uint8_t>> image;
    AppError error;
  };
  const Case cases[] = {
      {"blank name", "logo_doubao", " \u3000", std::nullopt, AppError::validation("产品 Logo 名称不能为空")},
      {"blank name with an image", "logo_doubao", "", png, AppError::validation("产品 Logo 名称不能为空")},
      {"missing logo", "logo_missing", "n", std::nullopt, AppError::not_found("未找到目标产品 Logo")},
      {"missing logo with an image", "logo_missing", "n", png, AppError::not_found("未找到目标产品 Logo")},
      // An id that could leave the folder is refused before the bytes are
      // even looked at.
      {"id with a separator", "../logo_doubao", "n", std::vector<std::uint8_t>{1, 2, 3},
       AppError::not_found("未找到目标产品 Logo")},
      {"empty id with an image", "", "n", png, AppError::not_found("未找到目标产品 Logo")},
      {"refused image", "logo_doubao", "n", std::vector<std::uint8_t>(20, 'x'),
       AppError::validation("不支持的图片格式（仅支持 PNG / JPG / WebP）")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The update takes a view of the bytes. It points into the case, which outlives the call; an
    // empty optional means that the image is kept.
    std::optional<std::span<const std::uint8_t>> image;
    if (c.image) image = std::span<const std::uint8_t>(*c.image);
    auto r = store->update_product_logo(c.id, c.name, {"k"}, image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(rows("SELECT * FROM product_logos ORDER BY id"), before);
  // Two cases came with a good image and an unknown or empty id, so this also shows that no file
  // stays behind for a logo that was not found.
  EXPECT_EQ(files_in("logos"), 0u);
}

TEST_F(Logos, UpdateWithoutImageKeepsFileAndBuiltinFlag) {
  exec("UPDATE product_logos SET updated_at = 1 WHERE id = 'logo_doubao'");
  // "a;b" splits into two keywords and "A" repeats the first, so two remain. The name is trimmed
  // as on import.
  auto list = store->update_product_logo("logo_doubao", "  豆包新名 ", {"a;b", "A"}, std::nullopt);
  ASSERT_TRUE(list) << list.error().message;
  const ProductLogo* logo = find(*list, "logo_doubao");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->name, "豆包新名");
  EXPECT_EQ(logo->keywords, (Strings{"a", "b"}));
  // Without new bytes the path stays on the builtin folder, and the row keeps its flag.
  EXPECT_EQ(logo->local_asset_path, "/builtin/logos/logo_doubao.png");
  EXPECT_TRUE(logo->is_builtin);
  EXPECT_GT(logo->updated_at, 1);
}

TEST_F(Logos, ReplacingImagesCleansOldFilesUnlessBuiltinOrNamed) {
  // A builtin logo: points at a new file in logos, stays builtin.
  const auto png = test::make_png(48, 48);
  auto builtin = store->update_product_logo("logo_kimi", "Kimi", {}, std::span<const std::uint8_t>(png));
  ASSERT_TRUE(builtin) << builtin.error().message;
  // Points into the list held by builtin, which stays alive to the end of the test.
  const ProductLogo* kimi = find(*builtin, "logo_kimi");
  EXPECT_TRUE(kimi->is_builtin);
  const std::filesystem::path replaced = path_from_stored_text(kimi->local_asset_path);
  EXPECT_EQ(replaced.parent_path(), data_root() / "logos");
  const std::string stem = replaced.stem().string();
  // The suffix of 32 characters gives a replacement a name unlike the old file's, so both can
  // exist until the row has changed.
  EXPECT_TRUE(stem.starts_with("logo_kimi_") && stem.size() == std::string("logo_kimi_").size() + 32) << stem;

  // An imported logo replaced twice keeps only the newest file, unless a
  // generator card names an older one.
  const ProductLogo mine = import("mine");
  auto second = store->update_product_logo(mine.id, "mine", {}, std::span<const std::uint8_t>(png));
  ASSERT_TRUE(second);
  const std::string second_path = find(*second, mine.id)->local_asset_path;
  // Nothing names the imported file, so the first replacement removes it.
  EXPECT_FALSE(exists(mine.local_asset_path));
  // From here on a card names the second file, which must outlive the next two replacements.
  reference(second_path);
  auto third = store->update_product_logo(mine.id, "mine", {}, std::span<const std::uint8_t>(png));
  ASSERT_TRUE(third);
  const std::string third_path = find(*third, mine.id)->local_asset_path;
  EXPECT_TRUE(exists(second_path));
  EXPECT_TRUE(exists(third_path));
  auto fourth = store->update_product_logo(mine.id, "mine", {}, std::span<const std::uint8_t>(png));
  ASSERT_TRUE(fourth);
  // The clean-up looks at the file just replaced: the third is unnamed and goes, while the second
  // is still kept for its card.
  EXPECT_FALSE(exists(third_path));
  EXPECT_TRUE(exists(second_path));
  EXPECT_EQ(files_in("logos"), 3u);  // kimi's, the named one, the newest
}

TEST_F(Logos, FailingReferenceCheckLeavesRowAndBothFilesAsTheyWere) {
  const ProductLogo mine = import("mine");
  const std::string before = rows("SELECT * FROM product_logos WHERE id = '" + mine.id + "'");
  // With the card table gone the reference check cannot run.
  exec("ALTER TABLE generator_cards RENAME TO generator_cards_away");
  // The temporary image lives until the end of the full expression, so the span stays valid during
  // the call.
  auto r =
      store->update_product_logo(mine.id, "new name", {"k"}, std::span<const std::uint8_t>(test::make_png(32, 32)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppErrorKind::Storage);
  // Name and keywords were to change as well, so an equal row shows that the update did not take
  // hold in part.
  EXPECT_EQ(rows("SELECT * FROM product_logos WHERE id = '" + mine.id + "'"), before);
  EXPECT_TRUE(exists(mine.local_asset_path));
  // Just the old file: no replacement file remains after the failure.
  EXPECT_EQ(files_in("logos"), 1u);
}

TEST_F(Logos, DeleteTombstonesBuiltinsAndCleansUnnamedFiles) {
  auto deleted = store->delete_product_logo("logo_feishu");
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(find(*deleted, "logo_feishu"), nullptr);
  // The tombstone records that a builtin was deleted, apart from the row itself, which is gone.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM deleted_builtin_logos WHERE logo_id = 'logo_feishu'"), 1);
  // Unlike deleting a card, deleting a logo twice is an error, and it is answered even though a
  // tombstone exists.
  auto again = store->delete_product_logo("logo_feishu");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError::not_found("未找到待删除的产品 Logo"));

  // A builtin logo whose image was replaced: the replacement goes.
  const auto png = test::make_png(32, 32);
  auto replaced = store->update_product_logo("logo_kimi", "Kimi", {}, std::span<const std::uint8_t>(png));
  ASSERT_TRUE(replaced);
  const std::string kimi_file = find(*replaced, "logo_kimi")->local_asset_path;
  ASSERT_TRUE(store->delete_product_logo("logo_kimi"));
  // The replacement lies in the logos folder and no card names it, so it is removed even though
  // the logo is a builtin.
  EXPECT_FALSE(exists(kimi_file));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM deleted_builtin_logos"), 2);

  // An imported logo named by a card: the row goes, the file stays; no tombstone.
  const ProductLogo named = import("named");
  reference(named.local_asset_path);
  const ProductLogo unnamed = import("unnamed");
  ASSERT_TRUE(store->delete_product_logo(named.id));
  ASSERT_TRUE(store->delete_product_logo(unnamed.id));
  EXPECT_TRUE(exists(named.local_asset_path));
  EXPECT_FALSE(exists(unnamed.local_asset_path));
  // Still the two from the builtins above; deleting custom logos added none.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM deleted_builtin_logos"), 2);
  // Both custom rows are gone, so a card that names the file protects the file only, not the row.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM product_logos WHERE is_builtin = 0"), 0);
}

}  // namespace
}  // namespace vantoro
