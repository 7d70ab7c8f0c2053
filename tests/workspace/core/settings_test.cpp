// The application settings row: reading stored columns and saving.
#include <gtest/gtest.h>

#include <fstream>

#include "store_fixture.hpp"

namespace vantoro {
namespace {

using test::StoreFixture;

// Checks how the single application settings row is read and saved. Reading forgives unknown words
// and malformed JSON by falling back to defaults, but a wrong column type or a missing row is a
// storage failure. Saving trims the export folder, creates it when auto-export is on, and answers
// with the settings as stored; a refused save must leave the row untouched. Tests alter the row by
// direct SQL where the store itself would not write such values.
class Settings : public StoreFixture {};

// No save comes first: opening the store must already have put the row in place.
TEST_F(Settings, FreshRowReadsTheDefaults) {
  auto s = store->load_app_settings();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->theme, "light");
  EXPECT_EQ(s->proxy_mode, ProxyMode::System);
  EXPECT_EQ(s->manual_proxy_url, "http://127.0.0.1:7890");
  EXPECT_FALSE(s->auto_export_enabled);
  EXPECT_EQ(s->auto_export_dir, "");
  EXPECT_EQ(s->preferred_ratios, std::vector<std::string>{"3:4"});
  EXPECT_FALSE(s->has_customized_ratios);
}

// Proxy words match only in exact lower case; others read as System. The ratios must be one JSON
// array of strings: blanks after it are accepted, while other trailing text or a single number in
// the list discards the whole list for {"3:4"}. An empty array is a valid choice and stays empty.
TEST_F(Settings, StoredColumnsAreReadLeniently) {
  struct Case {
    const char* proxy;
    const char* ratios;
    ProxyMode want_proxy;
    std::vector<std::string> want_ratios;
  };
  const Case cases[] = {
      {"direct", R"(["16:9","16:9","x"])", ProxyMode::Direct, {"16:9", "16:9", "x"}},
      {"manual", "[]", ProxyMode::Manual, {}},
      {"MANUAL", R"(["4:3"]  )", ProxyMode::System, {"4:3"}},
      {"Direct", "{", ProxyMode::System, {"3:4"}},
      {"", R"(["a",1])", ProxyMode::System, {"3:4"}},
      {"system", R"(["a"] x)", ProxyMode::System, {"3:4"}},
      {"socks", R"("3:4")", ProxyMode::System, {"3:4"}},
      {"system", R"({"a":"b"})", ProxyMode::System, {"3:4"}},
  };
  for (const Case& c : cases) {
    {
      // The inner block gives the connection back before the store is asked to load.
      auto g = store->lock_conn();
      ASSERT_TRUE(
          g->conn().execute("UPDATE app_settings SET proxy_mode = ?1, preferred_ratios_json = ?2", c.proxy, c.ratios));
    }
    auto s = store->load_app_settings();
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->proxy_mode, c.want_proxy) << c.proxy;
    EXPECT_EQ(s->preferred_ratios, c.want_ratios) << c.ratios;
  }
}

TEST_F(Settings, ColumnOfAnotherTypeIsAStorageFailure) {
  exec("UPDATE app_settings SET auto_export_enabled = 'yes'");
  auto s = store->load_app_settings();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, AppErrorKind::Storage);
  // A missing row is not answered with defaults, nor created again by loading.
  exec("DELETE FROM app_settings");
  s = store->load_app_settings();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, AppErrorKind::Storage);
}

// Each case must come back the same from the save and from a separate load, so an answer that
// merely echoed its input would fail where the folder is trimmed.
TEST_F(Settings, SaveStoresEveryColumnAndAnswersTheRowReadBack) {
  const auto root = dir.path() / "exports";
  struct Case {
    const char* name;
    AppSettings in;
    AppSettings want;
    std::filesystem::path created;  // must exist afterwards, when set
  };
  auto settings = [](bool on, std::string dir, std::vector<std::string> ratios, bool customized,
                     std::string proxy_url = "http://127.0.0.1:7890", ProxyMode mode = ProxyMode::System) {
    AppSettings s;
    // Differs from the default "light", so a save that skipped the theme would be noticed.
    s.theme = "dark";
    s.proxy_mode = mode;
    s.manual_proxy_url = std::move(proxy_url);
    s.auto_export_enabled = on;
    s.auto_export_dir = std::move(dir);
    s.preferred_ratios = std::move(ratios);
    s.has_customized_ratios = customized;
    return s;
  };
  // None of these levels exists yet, not even the root, so the save has to create the whole chain.
  const std::string nested = (root / "a" / "b" / "c").string();
  const std::vector<Case> cases = {
      {"folder trimmed of Unicode blanks, parents created",
       settings(true, "\u3000 " + nested + "\t\u3000", {"3:4"}, true), settings(true, nested, {"3:4"}, true),
       root / "a" / "b" / "c"},
      {"auto-export off: blank folder stored empty, not created",
       settings(false, " \u3000 ", {"9:16"}, false),
       settings(false, "", {"9:16"}, false),
       {}},
      {"ratios stored unchanged, repeats and strangers included",
       settings(false, "", {"16:9", "16:9", "1:1"}, false),
       settings(false, "", {"16:9", "16:9", "1:1"}, false),
       {}},
      {"empty ratio list stays empty", settings(false, "", {}, false), settings(false, "", {}, false), {}},
      {"manual proxy address keeps its blanks",
       settings(false, "", {"3:4"}, false, " http://h:1 ", ProxyMode::Manual),
       settings(false, "", {"3:4"}, false, " http://h:1 ", ProxyMode::Manual),
       {}},
      {"customised flag false resets it", settings(false, "", {"3:4"}, false), settings(false, "", {"3:4"}, false), {}},
  };
  for (const Case& c : cases) {
    auto r = store->save_app_settings(c.in);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.name;
    auto again = store->load_app_settings();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c.want) << c.name;
    if (!c.created.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(c.created)) << c.name;
    }
  }
  // All cases overwrite one row, so these two checks see the last case; a new case at the end may
  // change them. They read the raw columns to fix the stored spelling: compact JSON and the
  // lower-case word.
  EXPECT_EQ(scalar("SELECT preferred_ratios_json FROM app_settings"), R"(["3:4"])");
  EXPECT_EQ(scalar("SELECT proxy_mode FROM app_settings"), "system");
}

// With auto-export on, the folder must be given and usable. A regular file stands in the way in
// the last two cases, once as the parent and once as the folder itself. The message quotes the
// trimmed path, so the leading U+3000 of the third case is absent from its prefix.
TEST_F(Settings, RefusedSavesChangeNothing) {
  std::ofstream(dir.path() / "plain_file") << "x";
  const std::string under_file = (dir.path() / "plain_file" / "sub").string();
  struct Case {
    std::string folder;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"", "开启自动同步导出前，请先选择一个有效的本地导出文件夹"},
      {" \u3000\t", "开启自动同步导出前，请先选择一个有效的本地导出文件夹"},
      {"\u3000" + under_file, "自动导出文件夹不可写（" + under_file + "）："},
      {(dir.path() / "plain_file").string(), "自动导出文件夹不可写（" + (dir.path() / "plain_file").string() + "）："},
  };
  const auto before = store->load_app_settings();
  ASSERT_TRUE(before);
  for (const Case& c : cases) {
    AppSettings s = *before;
    // A valid change sent along with the bad folder; it must not be stored either.
    s.theme = "dark";
    s.auto_export_enabled = true;
    s.auto_export_dir = c.folder;
    auto r = store->save_app_settings(s);
    ASSERT_FALSE(r) << c.folder;
    EXPECT_EQ(r.error().kind, AppErrorKind::Validation);
    // Only the start is compared, because the text after the full-width colon comes from the
    // system and varies.
    EXPECT_EQ(r.error().message.rfind(c.message_prefix, 0), 0u) << r.error().message;
    if (c.message_prefix.ends_with("：")) {
      EXPECT_GT(r.error().message.size(), c.message_prefix.size()) << "the file-system error's text follows";
    }
    EXPECT_EQ(*store->load_app_settings(), *before);
  }
}

}  // namespace
}  // namespace vantoro
