// The history library: listing with its three filters, and deleting a cover
// with its file.
#include <gtest/gtest.h>

#include <fstream>

#include "ledger_fixture.hpp"

namespace vantoro {
namespace {

using HistoryTest = test::LedgerFixture;

// Writes the row directly, so a test can choose created_at and have a cover without any job or
// card.
void add_cover(test::LedgerFixture& f, const std::string& id, const std::string& project, const std::string& name,
               const std::string& ratio, const std::string& title, std::int64_t created_at,
               const std::string& path = "/nowhere.png") {
  auto g = f.store->lock_conn();
  ASSERT_TRUE(g);
  auto r = g->conn().execute(
      "INSERT INTO history_covers (id, project_id_snapshot, project_name_snapshot, workflow_id, aspect_ratio, "
      "quality_tier, title_snapshot, local_file_path, export_warning, created_at) "
      "VALUES (?1, ?2, ?3, 'w', ?4, '2K', ?5, ?6, NULL, ?7)",
      id, project, name, ratio, title, path, created_at);
  ASSERT_TRUE(r) << r.error().message;
}

// Keeps the listing's order, so comparing ids also checks the sort. A failed call gives an empty
// list.
std::vector<std::string> ids_of(const Result<std::vector<HistoryCover>>& r) {
  std::vector<std::string> ids;
  if (r)
    for (const auto& c : *r) ids.push_back(c.id);
  return ids;
}

TEST_F(HistoryTest, ListFiltersByRatioProjectAndSearchNewestFirst) {
  // The times 10, 30, 20 make newest first h2, h3, h1, which differs from the insertion order both
  // forwards and backwards.
  add_cover(*this, "h1", "proj_a", "Summer Sale", "3:4", "Big Title", 10);
  add_cover(*this, "h2", "proj_b", "夏日工程", "16:9", "爆款ALL标题", 30);
  add_cover(*this, "h3", "proj_a", "Summer Sale", "16:9", "小标题", 20);

  using O = std::optional<std::string_view>;
  // An empty optional means the filter was not given; blank text, and "all" for ratio and project,
  // must act the same.
  struct Case {
    O ratio, project, search;
    std::vector<std::string> expected;
  };
  // The search text is matched against title and project name joined by a blank: "Big Title" and
  // "Summer Sale" give "big title summer sale", which contains "title summer". "all" finds h2
  // through the ALL in its title, since search has no special word.
  const Case cases[] = {
      {{}, {}, {}, {"h2", "h3", "h1"}},
      {"", "  ", "\u3000", {"h2", "h3", "h1"}},
      {"all", " all ", {}, {"h2", "h3", "h1"}},
      {"All", {}, {}, {}},  // another letter case is a real filter
      {" 16:9 ", {}, {}, {"h2", "h3"}},
      {{}, "proj_a", {}, {"h3", "h1"}},
      {"16:9", "proj_a", {}, {"h3"}},
      {{}, {}, "  BIG title ", {"h1"}},  // trimmed, case-insensitive
      {{}, {}, "title summer", {"h1"}},  // spans the title's end and the project's name
      {{}, {}, "big  title", {}},        // inner blanks stay
      {{}, {}, "all", {"h2"}},           // an ordinary search
      {{}, {}, "夏日", {"h2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(store->list_history_covers(c.ratio, c.project, c.search)), c.expected)
        << (c.ratio ? *c.ratio : "-") << " | " << (c.project ? *c.project : "-") << " | "
        << (c.search ? *c.search : "-");
  }
}

TEST_F(HistoryTest, DeleteRemovesFileThenUnlinksCardsAndRow) {
  // Two finished jobs share nothing; one cover is shown by its card.
  auto [job, card] = one_job();
  const auto file = store->covers_dir() / "cover_a.png";
  // The temporary stream closes at the end of the statement, so the file is complete and no longer
  // open when the delete comes.
  std::ofstream(file) << "png";
  auto done = store->complete_job(job, 1, file.string(), std::nullopt);
  ASSERT_TRUE(done && *done);
  const std::string hist = (*done)->cover.id;

  auto ids = store->delete_history_cover(hist);
  ASSERT_TRUE(ids) << ids.error().message;
  // The result names the cards that showed the cover, here the one card of this job.
  EXPECT_EQ(*ids, std::vector<std::string>{card});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(count("history_covers"), 0);
  auto c = card_row(card);
  // Revision 1 at dispatch, 2 on completion, 3 when the delete clears the path.
  EXPECT_EQ(c->revision, 3);
  EXPECT_FALSE(c->local_file_path);
  // The card keeps the id of the deleted cover and its succeeded status; only the path is cleared.
  EXPECT_EQ(c->history_cover_id, hist);
  EXPECT_EQ(c->status, "succeeded");
  EXPECT_EQ(job_row(job)->local_file_path, file.string());  // the job keeps its record

  // Unknown id: nothing happens.
  auto none = store->delete_history_cover(hist);
  // The second delete of the same id is a success with no cards, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(HistoryTest, DeleteWithFileAlreadyGoneStillDeletes) {
  // No card refers to this raw row, hence the empty card list below; the missing file counts as
  // already removed.
  add_cover(*this, "h1", "proj_a", "n", "3:4", "t", 1, (store->covers_dir() / "gone.png").string());
  auto ids = store->delete_history_cover("h1");
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_TRUE(ids->empty());
  EXPECT_EQ(count("history_covers"), 0);
}

TEST_F(HistoryTest, DeleteFailsAndChangesNothingWhenTheFileCannotBeRemoved) {
  // A non-empty folder where the cover file should be cannot be removed.
  const auto blocked = store->covers_dir() / "blocked.png";
  // Removing a single path fails on a folder that still has something in it, which makes the
  // failure repeatable without file locks or permissions.
  std::filesystem::create_directories(blocked);
  std::ofstream(blocked / "inner") << "x";
  auto [job, card] = one_job();
  auto done = store->complete_job(job, 1, blocked.string(), std::nullopt);
  ASSERT_TRUE(done && *done);

  auto r = store->delete_history_cover((*done)->cover.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppErrorKind::Storage);
  EXPECT_TRUE(r.error().message.starts_with("无法清理本地图片文件（可能正被其他程序占用）：")) << r.error().message;
  // Longer than the fixed text means that a reason follows the colon.
  EXPECT_GT(r.error().message.size(), std::string("无法清理本地图片文件（可能正被其他程序占用）：").size());
  EXPECT_EQ(count("history_covers"), 1);
  EXPECT_EQ(card_row(card)->local_file_path, blocked.string());
  // Still 2, the revision completion gave: the failed removal must leave the row, the card's path
  // and its revision alone, so the delete can be tried again.
  EXPECT_EQ(card_row(card)->revision, 2);
}

}  // namespace
}  // namespace vantoro
