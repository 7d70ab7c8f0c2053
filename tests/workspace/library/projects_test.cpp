// Projects: create, rename (errors in their order), list order, delete (the
// default project comes back, jobs and history stay), and loading a whole
// project with its fallbacks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "library_fixture.hpp"
#include "model/canvas.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {
namespace {

using Projects = test::LibraryStore;

// Names are trimmed of U+3000 as well as ASCII blanks, and a name with nothing left after that
// gets the fallback title instead of an error. Renaming differs here: it refuses a blank name.
TEST_F(Projects, CreateTrimsOrNamesAndStartsEmptyAndSeeded) {
  struct Case {
    const char* given;
    const char* stored;
  };
  const Case cases[] = {
      {"  \u3000 ", "未命名封面画布"},
      {"\u3000 新品封面  ", "新品封面"},
      {"", "未命名封面画布"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto bundle = store->create_project(c.given);
    ASSERT_TRUE(bundle) << bundle.error().message;
    EXPECT_EQ(bundle->project.name, c.stored);
    EXPECT_TRUE(bundle->project.id.starts_with("proj_"));
    // The prefix "proj_" takes 5 characters and the random part 32, so an id is 37 characters
    // long.
    EXPECT_EQ(bundle->project.id.size(), 5u + 32u);
    EXPECT_EQ(bundle->project.generator_count, 0u);
    EXPECT_EQ(bundle->project.result_count, 0u);
    EXPECT_EQ(bundle->project.created_at, bundle->project.updated_at);
    EXPECT_EQ(bundle->viewport, CanvasViewport{});
    EXPECT_TRUE(bundle->generator_cards.empty() && bundle->batches.empty() && bundle->result_cards.empty() &&
                bundle->image_cards.empty());
    // The mark is 1 although the project has no card. seed_initial_generator_card looks at this
    // mark, so a project made here starts empty and stays so until the user adds something.
    EXPECT_EQ(integer("SELECT seeded_initial_card FROM projects WHERE id = '" + bundle->project.id + "'"), 1);
  }
}

// The table tells the two checks apart by combining a bad name with a bad id: with both bad, the
// validation error must win, and with a good name the id lookup decides.
TEST_F(Projects, RenameErrorsComeInTheirOrder) {
  const std::string id = first_project_id();
  struct Case {
    std::string project_id;
    std::string name;
    AppErrorKind kind;
    std::string message;
  };
  // The last case puts a blank before a real id. Names are trimmed but ids are matched exactly, so
  // " " + id is an unknown project.
  const Case cases[] = {
      // The blank name is refused before the id is looked at.
      {"proj_missing", " \u3000\t", AppErrorKind::Validation, "工程名称不能为空"},
      {id, "", AppErrorKind::Validation, "工程名称不能为空"},
      {"proj_missing", "新名", AppErrorKind::NotFound, "未找到该画布工程"},
      {" " + id, "新名", AppErrorKind::NotFound, "未找到该画布工程"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project_id + "/" + c.name);
    auto r = store->rename_project(c.project_id, c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (AppError{c.kind, c.message}));
  }
  // The query needs no WHERE because the seeded project is the single row here. Its name must have
  // survived all four refused calls.
  EXPECT_EQ(scalar("SELECT name FROM projects"), "默认爆款封面画布");
}

TEST_F(Projects, RenameStoresTrimmedNameAndMovesProjectToTheTop) {
  const std::string old_id = first_project_id();
  auto other = store->create_project("B");
  ASSERT_TRUE(other);
  // Small times set by hand make the order certain without waiting for the clock: 6 puts the other
  // project ahead of 5, and any current time written by the rename is far above both.
  exec("UPDATE projects SET updated_at = 5, created_at = 5 WHERE id = '" + old_id +
       "';"
       "UPDATE projects SET updated_at = 6 WHERE id = '" +
       other->project.id + "'");
  // This checks the starting order. If old_id were already in front, the last expectation would
  // pass without the rename having moved anything.
  ASSERT_EQ(store->list_projects()->front().id, other->project.id);

  auto renamed = store->rename_project(old_id, "  重新命名 ");
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->name, "重新命名");
  EXPECT_GT(renamed->updated_at, 5);
  EXPECT_EQ(store->list_projects()->front().id, old_id);
}

// Times 60, 50 and 50 put p_top first and leave a tie. The later created_at breaks it, so p_new
// with 9 comes before p_old with 1.
TEST_F(Projects, ListOrdersByUpdatedThenCreatedAndCountsEveryResult) {
  // The seeded project goes first so that the list holds exactly these three. Rows are inserted
  // parents before children (project, card, batch, result), since the later ones name the earlier,
  // and p_old goes in first so that plain insertion order would not pass.
  exec(
      "DELETE FROM projects;"
      "INSERT INTO projects (id, name, created_at, updated_at) VALUES "
      "('p_old', 'old', 1, 50), ('p_new', 'new', 9, 50), ('p_top', 'top', 2, 60);"
      "INSERT INTO generator_cards VALUES ('g', 'p_old', 'w', NULL, 0, 0, '{}', 1, 1);"
      "INSERT INTO generation_batches VALUES ('b', 'p_old', 'g', 'w', 1, 1, '2K', 'm', '2K', '', '{}', 1);"
      "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y, "
      "status, created_at, updated_at) VALUES "
      "('r1', 'j1', 'p_old', 'b', 'g', '3:4', 0, 0, 'failed', 1, 1),"
      "('r2', 'j2', 'p_old', 'b', 'g', '3:4', 0, 0, 'succeeded', 1, 1),"
      "('r3', 'j3', 'p_old', 'b', 'g', '3:4', 0, 0, 'queued', 1, 1);");
  auto list = store->list_projects();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "p_top");
  EXPECT_EQ((*list)[1].id, "p_new");
  // The numbers are 1 generator card, 3 results, created at 1 and updated at 50. The results are
  // failed, succeeded and queued, so a count limited to finished covers would give 1 instead of 3.
  EXPECT_EQ((*list)[2], (ProjectSummary{"p_old", "old", 1, 3, 1, 50}));
}

TEST_F(Projects, DeleteKeepsJobsHistoryAndFilesAndRecreatesTheDefault) {
  const std::string id = first_project_id();
  const auto file = data_root() / "covers" / "cover_x.png";
  // An output stream does not create missing directories. Without this the file would not be
  // written and the last check of the test would fail for the wrong reason.
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream(file) << "x"; }
  // One row goes into each of the six tables, all tied to the same project, so every count is 1
  // before the delete and a 0 afterwards can come from the delete alone. The result card and the
  // history row name the same file.
  exec("INSERT INTO generator_cards VALUES ('g', '" + id +
       "', 'w', NULL, 0, 0, '{}', 1, 1);"
       "INSERT INTO generation_batches VALUES ('b', '" +
       id +
       "', 'g', 'w', 1, 1, '2K', 'm', '2K', '', '{}', 1);"
       "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y, "
       "status, local_file_path, created_at, updated_at) VALUES ('r', 'j', '" +
       id +
       "', 'b', 'g', '3:4', 0, 0, "
       "'succeeded', '" +
       file.string() +
       "', 1, 1);"
       "INSERT INTO canvas_image_cards (id, project_id, local_file_path, pos_x, pos_y, created_at, updated_at) "
       "VALUES ('i', '" +
       id +
       "', '/u.png', 0, 0, 1, 1);"
       "INSERT INTO generation_jobs VALUES ('j', 'r', 'b', '" +
       id +
       "', 'n', 'w', 1, '3:4', '2K', 'm', '2K', 't', "
       "'{}', 1, 'succeeded', NULL, 'h', NULL, NULL, NULL, NULL, 1, 1, NULL);"
       "INSERT INTO history_covers VALUES ('h', '" +
       id + "', 'n', 'w', '3:4', '2K', 't', '" + file.string() + "', NULL, 1);");

  // An unknown id deletes nothing and is no error.
  auto unchanged = store->delete_project("proj_missing");
  // The answer is the current project list, as after a real delete, so a caller can use it without
  // asking whether anything was removed.
  ASSERT_TRUE(unchanged) << unchanged.error().message;
  ASSERT_EQ(unchanged->size(), 1u);
  EXPECT_EQ(unchanged->front().id, id);

  auto after = store->delete_project(id);
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_EQ(after->size(), 1u);
  // The replacement has the same name as the deleted default, so the new id is what proves that
  // the old row is gone and another was made.
  EXPECT_NE(after->front().id, id);
  EXPECT_EQ(after->front().name, "默认爆款封面画布");
  // A recreated default project has mark 0, unlike the 1 that create_project writes, so it can
  // still receive its first generator card.
  EXPECT_EQ(integer("SELECT seeded_initial_card FROM projects"), 0);
  // The first four tables hold the canvas and are emptied with the project. The job and history
  // rows carry the deleted project's id and must stay regardless.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM generator_cards), (SELECT COUNT(*) FROM generation_batches), "
                 "(SELECT COUNT(*) FROM result_cards), (SELECT COUNT(*) FROM canvas_image_cards), "
                 "(SELECT COUNT(*) FROM generation_jobs), (SELECT COUNT(*) FROM history_covers)"),
            "0|0|0|0|1|1");
  // The deleted result card named this file, but so does the surviving history row, which would
  // point at nothing if the file went too.
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Reading is all or nothing: a missing zoom or an x given as a string discards the whole viewport,
// and the good fields are not kept. A bad viewport does not fail the load.
TEST_F(Projects, LoadFallsBackToTheDefaultViewportForUnreadableText) {
  const std::string id = first_project_id();
  struct Case {
    const char* stored;
    CanvasViewport expected;
  };
  // The first five cases all expect the default, so a loader that ignored the column would pass
  // them. The last one, with its negative and fractional values, shows that stored text is really
  // used.
  const Case cases[] = {
      {"", CanvasViewport{}},
      {"not json", CanvasViewport{}},
      {R"({"x":1,"y":2})", CanvasViewport{}},
      {R"({"x":"1","y":2,"zoom":1})", CanvasViewport{}},
      {R"({"x":60,"y":60,"zoom":0.9})", CanvasViewport{}},  // the column default
      {R"({"x":-10.5,"y":20,"zoom":1.25})", CanvasViewport{-10.5, 20, 1.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      // The inner block ends the guard, so the connection is not held while load_project runs
      // below.
      auto g = store->lock_conn();
      ASSERT_TRUE(g);
      // Bound parameters take the stored text as it is, so the quotes inside the JSON need no
      // escaping in the SQL.
      ASSERT_TRUE(g->conn().execute("UPDATE projects SET viewport_json = ?1 WHERE id = ?2", c.stored, id));
    }
    auto bundle = store->load_project(id);
    ASSERT_TRUE(bundle) << bundle.error().message;
    EXPECT_EQ(bundle->viewport, c.expected);
  }
}

// Rows are inserted in the reverse of the order expected back, so a load without sorting fails.
// For cards, results and images the smaller creation time comes first.
TEST_F(Projects, LoadReadsEveryListInItsOrder) {
  const std::string id = first_project_id();
  // SQLite ignores a change of foreign_keys inside a transaction, so this script has to run
  // outside one. The check is switched off just for the result cards, as b_gone has no batch row,
  // and on again before the image cards.
  exec(
      "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p_other', 'o', 1, 1);"
      "INSERT INTO generator_cards VALUES "
      "('g2', '" +
      id +
      "', 'w', 'i1', 1, 2, '{\"mainTitle\":\"二\"}', 20, 20),"
      "('g1', '" +
      id +
      "', 'w', NULL, 3, 4, '{', 10, 10),"
      "('gx', 'p_other', 'w', NULL, 3, 4, '{}', 5, 5);"
      "INSERT INTO generation_batches VALUES "
      "('b2', '" +
      id +
      "', 'g1', 'w', 1, 2, '2K', 'm', '2K', 'p2', '{}', 30),"
      "('b1', '" +
      id +
      "', 'g1', 'w', 0, 1, '1K', 'm', '1K', 'p1', '{}', 31);"
      // A card whose batch row is gone (written with the foreign keys off).
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y, "
      "status, created_at, updated_at) VALUES "
      "('r_late', 'j', '" +
      id +
      "', 'b2', 'g1', '3:4', 0, 0, 'failed', 50, 50),"
      "('r_orphan', 'j', '" +
      id +
      "', 'b_gone', 'g1', '4:3', 0, 0, 'queued', 40, 40);"
      "PRAGMA foreign_keys = ON;"
      "INSERT INTO canvas_image_cards VALUES "
      "('i2', '" +
      id +
      "', 't2', '3:4', -5, 4294967297, '/b.png', 0, 0, 70, 70),"
      "('i1', '" +
      id + "', 't1', '16:9', 1920, 1080, '/a.png', 5, 6, 60, 60);");
  auto bundle = store->load_project(id);
  ASSERT_TRUE(bundle) << bundle.error().message;
  // There are three generator cards in the table, but gx belongs to p_other and must not count
  // here.
  EXPECT_EQ(bundle->project.generator_count, 2u);
  // The count includes r_orphan, so it agrees with the length of the result list even when a batch
  // row is missing.
  EXPECT_EQ(bundle->project.result_count, 2u);

  ASSERT_EQ(bundle->generator_cards.size(), 2u);
  EXPECT_EQ(bundle->generator_cards[0].id, "g1");
  EXPECT_EQ(bundle->generator_cards[0].params, default_generator_card_params());  // "{" does not read
  EXPECT_EQ(bundle->generator_cards[1].id, "g2");
  EXPECT_EQ(bundle->generator_cards[1].params.main_title, "二");
  EXPECT_EQ(bundle->generator_cards[1].source_result_card_id, "i1");

  ASSERT_EQ(bundle->batches.size(), 2u);
  // b1 comes first although the number that ends its row, 31, is larger than the 30 of b2, so
  // batches are not sorted by that number rising.
  EXPECT_EQ(bundle->batches[0].id, "b1");
  EXPECT_EQ(bundle->batches[1].id, "b2");

  ASSERT_EQ(bundle->result_cards.size(), 2u);
  EXPECT_EQ(bundle->result_cards[0].id, "r_orphan");
  // A card without its batch is still loaded, with 1 standing in for the index. A plain inner join
  // on batches would lose the card.
  EXPECT_EQ(bundle->result_cards[0].batch_index, 1);  // its batch row is gone
  EXPECT_EQ(bundle->result_cards[1].id, "r_late");
  // The index is not stored on the result card; the 2 comes from the row of batch b2.
  EXPECT_EQ(bundle->result_cards[1].batch_index, 2);

  ASSERT_EQ(bundle->image_cards.size(), 2u);
  EXPECT_EQ(bundle->image_cards[0], (CanvasImageCard{"i1", id, "t1", "16:9", 1920, 1080, "/a.png", 5, 6, 60, 60}));
  EXPECT_EQ(bundle->image_cards[1].natural_width, 0u);   // below 0 reads as 0
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1. The two ends are treated
  // differently: -5 is raised to 0 and not wrapped to 4294967291.
  EXPECT_EQ(bundle->image_cards[1].natural_height, 1u);  // low 32 bits
}

TEST_F(Projects, LoadErrors) {
  const std::string id = first_project_id();
  auto missing = store->load_project("proj_missing");
  ASSERT_FALSE(missing);
  // The message differs from the one rename_project gives for an unknown id, so the two cannot
  // share one expected text.
  EXPECT_EQ(missing.error(), AppError::not_found("画布工程不存在"));

  // A column of the wrong storage class fails the whole load.
  exec("INSERT INTO canvas_image_cards VALUES ('i', '" + id + "', 't', '3:4', 'wide', 1, '/a.png', 0, 0, 1, 1)");
  // SQLite keeps text such as 'wide' in a numeric column when it cannot be converted, so the
  // insert succeeds and the mismatch shows up on reading. Unlike unreadable JSON or a number out
  // of range, this has no fallback.
  auto bad = store->load_project(id);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AppErrorKind::Storage);
}

}  // namespace
}  // namespace vantoro
