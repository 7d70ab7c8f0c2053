// Personas: default hand-over, limit, labels, files kept or removed.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "store_fixture.hpp"

namespace vantoro {
namespace {

// Checks that the persona rows, the photo files on disk and the single default flag stay in step
// through adding, deleting and choosing a default. Tests add personas through the store, then
// compare its answers with the table and the personas folder, since a refused or failed change
// must leave both as they were. The list order depends on creation times, so tests that check it
// among several non-default personas set those times by hand after adding. SQL run directly on the
// database sets up states such as a refusing trigger or unreadable card parameters.
class Personas : public test::StoreFixture {
 protected:
  // Uses EXPECT because ASSERT needs a function returning void; a failed addition is recorded and
  // an empty Persona is returned, so the test goes on.
  Persona add(std::string_view label = "", bool make_default = false) {
    auto p = store->add_persona(label, png, make_default);
    EXPECT_TRUE(p) << (p ? "" : p.error().message);
    return p ? *p : Persona{};
  }
  // A "*" after the id marks the default, which lets one comparison check both the order and who
  // holds the flag.
  std::vector<std::string> ids_in_list_order() {
    std::vector<std::string> ids;
    auto list = store->list_personas();
    EXPECT_TRUE(list);
    if (!list) return ids;
    for (const Persona& p : *list) ids.push_back(p.id + (p.is_default ? "*" : ""));
    return ids;
  }
  // Replaces the time stored by the addition, so that the order does not hang on how fast the test
  // runs. The Persona passed in keeps its old value.
  void set_created(const Persona& p, int t) {
    exec("UPDATE personas SET created_at = " + std::to_string(t) + " WHERE id = '" + p.id + "'");
  }
  std::vector<std::uint8_t> png = test::make_png(32, 24);
};

TEST_F(Personas, AddedFileAndRow) {
  const Persona p = add("  me  ");
  EXPECT_TRUE(p.id.starts_with("per_"));
  // The prefix "per_" plus 32 more characters.
  EXPECT_EQ(p.id.size(), 4u + 32u);
  EXPECT_EQ(p.label, "me");
  EXPECT_TRUE(p.is_default) << "the first persona is the default whatever was asked";
  EXPECT_EQ(std::filesystem::path(p.local_file_path), store->personas_dir() / (p.id + ".png"));
  std::ifstream in(p.local_file_path, std::ios::binary);
  const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)), {});
  // The photo is stored byte for byte, not encoded again.
  EXPECT_EQ(stored, png);
  auto list = store->list_personas();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front(), p);
}

TEST_F(Personas, DefaultFlagAndListOrder) {
  const Persona a = add("a");
  const Persona b = add("b");
  EXPECT_TRUE(a.is_default);
  EXPECT_FALSE(b.is_default);
  const Persona c = add("c", /*make_default=*/true);
  EXPECT_TRUE(c.is_default);
  set_created(a, 100);
  set_created(b, 300);
  set_created(c, 200);
  // Added last but dated 50, the oldest, so it must be listed last: the order follows the stored
  // time, not the order of insertion.
  const Persona d = add("d");
  set_created(d, 50);
  // Default first, then newest first.
  EXPECT_EQ(ids_in_list_order(), (std::vector<std::string>{c.id + "*", b.id, a.id, d.id}));
}

// A label that is blank after trimming is replaced by a numbered one, whose number counts the new
// persona too: three exist, so the first blank gets 4 and the next 5. Trimming covers the
// ideographic space U+3000 but leaves blanks inside the label alone.
TEST_F(Personas, LabelsWhenBlankOrTrimmed) {
  for (int i = 0; i < 3; ++i) add("x");
  const std::pair<const char*, const char*> cases[] = {
      {"", "出镜人像 4"},
      {" \u3000\t", "出镜人像 5"},
      {"\u3000 我的 照片 \u3000", "我的 照片"},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(add(label).label, want) << label;
}

TEST_F(Personas, AddFromPathLabels) {
  const auto folder = dir.path() / "picked";
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& name) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is handed to the store.
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return folder / name;
  };
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> label;
    std::string want;
  };
  // Without a label the file name minus its last extension is used, and a name that is not valid
  // UTF-8 gets a fixed text. An empty label is not the same as none: it takes the numbered form, 5
  // here because four rows were added before it. The order of the rows therefore matters.
  const Case cases[] = {
      {write("me.face.png"), std::nullopt, "me.face"},
      {write("noext"), std::nullopt, "noext"},
      {write(std::string("bad\xff.png")), std::nullopt, "本人人像"},
      {write("given.png"), std::string(" mine "), "mine"},
      {write("blank.png"), std::string(""), "出镜人像 5"},
  };
  for (const Case& c : cases) {
    auto p = store->add_persona_from_path(c.path, c.label, false);
    ASSERT_TRUE(p) << c.path << ": " << p.error().message;
    EXPECT_EQ(p->label, c.want) << c.path;
  }
  auto missing = store->add_persona_from_path(folder / "missing.png", std::nullopt, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AppErrorKind::Storage);
  // A folder exists but cannot be read as a photo, and fails with the same kind as a missing file.
  auto folder_itself = store->add_persona_from_path(folder, std::nullopt, false);
  ASSERT_FALSE(folder_itself);
  EXPECT_EQ(folder_itself.error().kind, AppErrorKind::Storage);
}

TEST_F(Personas, RefusedAdditionsLeaveNothingBehind) {
  const std::string limit_text = "常用出镜人像库最多保存 10 张照片，请先删除不常用的照片";
  // Before the limit: the image check's failure, no file.
  auto bad = store->add_persona("x", std::vector<std::uint8_t>(64, 0x41), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AppErrorKind::Validation);
  EXPECT_EQ(files_in(store->personas_dir()), 0u);

  // The limit is inclusive: the tenth addition must still succeed.
  for (int i = 0; i < 10; ++i) add();
  // At the limit: refused before the bytes are looked at.
  for (const auto& bytes : {png, std::vector<std::uint8_t>(3, 0)}) {
    auto r = store->add_persona("x", bytes, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::validation(limit_text));
  }
  EXPECT_EQ(count("personas"), 10);
  EXPECT_EQ(files_in(store->personas_dir()), 10u);
}

// The trigger refuses the row at the insert, when the photo is already on disk, so the store has
// to delete that file itself. The addition also asks to become the default; had the flag been
// taken from the old persona without being restored, the star would be missing below.
TEST_F(Personas, FileWrittenBeforeAFailedInsertIsRemoved) {
  const Persona kept = add("kept");
  exec("CREATE TRIGGER refuse BEFORE INSERT ON personas BEGIN SELECT RAISE(ABORT, 'insert refused'); END;");
  auto r = store->add_persona("x", png, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::storage("insert refused"));
  EXPECT_EQ(files_in(store->personas_dir()), 1u) << "only the committed persona's file stays";
  EXPECT_TRUE(std::filesystem::exists(kept.local_file_path));
  EXPECT_EQ(ids_in_list_order(), std::vector<std::string>{kept.id + "*"}) << "the default did not move";
}

// Nine rows leave one free place for eight threads. A count taken apart from the insert would let
// several of them through. Failures other than Validation are not counted, so the totals 1 and 7
// also show that no thread failed for another reason.
TEST_F(Personas, ConcurrentAdditionsNeverPassTheLimit) {
  for (int i = 0; i < 9; ++i) add();
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = store->add_persona("", png, false);
      if (r) {
        ++succeeded;
      } else if (r.error().kind == AppErrorKind::Validation) {
        ++refused;
      }
    });
  }
  // Joining comes before the counters are read, and a std::thread destroyed while still joinable
  // would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(count("personas"), 10);
  EXPECT_EQ(files_in(store->personas_dir()), 10u) << "refused additions removed their files";
  EXPECT_EQ(scalar("SELECT count(*) FROM personas WHERE is_default = 1"), "1");
}

TEST_F(Personas, DeleteHandsTheDefaultOnAndKeepsReferencedFiles) {
  const Persona a = add("a");
  const Persona b = add("b");
  const Persona c = add("c");
  set_created(a, 300);
  set_created(b, 100);
  set_created(c, 200);
  // A generator card names b's file as its persona photo, another names a's
  // file only in a field the persona check does not look at.
  add_project("p");
  GeneratorCardParams uses_b;
  uses_b.persona_image_path = b.local_file_path;
  uses_b.aspect_ratios = {"3:4"};
  ASSERT_TRUE(store->create_generator_card("p", "w", std::nullopt, std::nullopt, uses_b));
  GeneratorCardParams names_a_elsewhere;
  names_a_elsewhere.persona_image_path = std::string("");
  names_a_elsewhere.ref_image_source = a.local_file_path;
  ASSERT_TRUE(store->create_generator_card("p", "w", std::nullopt, std::nullopt, names_a_elsewhere));
  // These parameters are not valid JSON. Such a card counts as naming no photo, so the deletions
  // below still succeed and remove unused files.
  exec("INSERT INTO generator_cards VALUES ('g_bad', 'p', 'w', NULL, 0, 0, '{', 0, 0)");

  auto after_a = store->delete_persona(a.id);  // the default
  ASSERT_TRUE(after_a) << after_a.error().message;
  ASSERT_EQ(after_a->size(), 2u);
  // c is dated 200 and b 100, so c takes over.
  EXPECT_EQ((*after_a)[0].id, c.id) << "the newest remaining persona became the default";
  EXPECT_TRUE((*after_a)[0].is_default);
  EXPECT_FALSE(std::filesystem::exists(a.local_file_path)) << "no card names it as persona photo";

  auto after_b = store->delete_persona(b.id);
  ASSERT_TRUE(after_b);
  EXPECT_EQ(after_b->size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(b.local_file_path)) << "a card still uses it";

  // Deleting an unknown id is no error and answers the unchanged list, unlike choosing an unknown
  // default.
  auto unknown = store->delete_persona("per_nope");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, *after_b);

  auto last = store->delete_persona(c.id);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->empty());
  EXPECT_FALSE(std::filesystem::exists(c.local_file_path));
}

// SQLite keeps a blob as a blob in a text column, so the parameters cannot be read as text, and
// here the deletion fails instead of skipping the card. The row comes back with the rollback, so
// the photo must not have been removed before that point.
TEST_F(Personas, DeleteRollsBackWhenACardsParametersAreNotText) {
  const Persona a = add("a");
  add_project("p");
  exec("INSERT INTO generator_cards VALUES ('g_blob', 'p', 'w', NULL, 0, 0, x'00', 0, 0)");
  auto r = store->delete_persona(a.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppErrorKind::Storage);
  EXPECT_EQ(count("personas"), 1);
  EXPECT_TRUE(std::filesystem::exists(a.local_file_path));
}

TEST_F(Personas, SetDefault) {
  const Persona a = add("a");
  const Persona b = add("b");
  auto list = store->set_default_persona(b.id);
  ASSERT_TRUE(list);
  EXPECT_EQ(ids_in_list_order(), (std::vector<std::string>{b.id + "*", a.id}));
  // An unknown id must not clear the flag from b on the way to failing.
  auto unknown = store->set_default_persona("per_nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::not_found("未找到该出镜人像"));
  EXPECT_EQ(ids_in_list_order(), (std::vector<std::string>{b.id + "*", a.id})) << "the previous default stays";
}

}  // namespace
}  // namespace vantoro
