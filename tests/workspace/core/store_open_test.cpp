// Opening the store on a real data folder: folders, tables, version, pragmas,
// reopening, an older database, and the poisoned lock.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "temp_dir.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {
namespace {

// Collects the names into a set, so a comparison ignores the order SQLite returns them in. The
// query filters by type only: tables SQLite adds itself, such as sqlite_sequence for an
// AUTOINCREMENT column, would be counted too and would upset the callers' expected sets.
std::set<std::string> table_names(sqlite::Connection& conn) {
  std::set<std::string> names;
  auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  while (*st->step()) names.insert(*st->text(0));
  return names;
}

std::string pragma_text(sqlite::Connection& conn, const char* sql) {
  auto st = conn.prepare(sql);
  // EXPECT rather than ASSERT, because the fatal ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(*st->step());
  if (st->column_type(0) == SQLITE_INTEGER) return std::to_string(*st->int64(0));
  return *st->text(0);
}

TEST(StoreOpen, FreshFolderGetsFoldersTablesVersionAndSettingsRow) {
  test::TempDir dir;
  // None of the three nested levels exists yet, so open has to create the parents as well as the
  // data folder itself.
  const auto root = dir.path() / "a" / "b" / "data";
  auto store = WorkspaceStore::open(root, dir.path() / "assets");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ((*store)->data_root(), root);
  EXPECT_EQ((*store)->builtin_dir(), dir.path() / "assets");
  for (auto name : kManagedFolderNames) EXPECT_TRUE(std::filesystem::is_directory(root / name)) << name;
  EXPECT_TRUE(std::filesystem::is_regular_file(root / kDatabaseFileName));

  // The guard is declared after the store and before the statement, so leaving the test destroys
  // the statement first, then the guard, then the store.
  auto guard = (*store)->lock_conn();
  ASSERT_TRUE(guard);
  auto& conn = guard->conn();
  // The complete set of 15 tables. A new table has to be added here and in the count that the
  // older-database test checks.
  const std::set<std::string> expected = {"app_settings",      "projects",
                                          "generator_cards",   "generation_batches",
                                          "generation_jobs",   "result_cards",
                                          "history_covers",    "personas",
                                          "kie_upload_cache",  "template_groups",
                                          "template_items",    "deleted_builtin_templates",
                                          "product_logos",     "deleted_builtin_logos",
                                          "canvas_image_cards"};
  EXPECT_EQ(table_names(conn), expected);
  EXPECT_EQ(read_user_version(conn), 9);
  EXPECT_EQ(pragma_text(conn, "PRAGMA journal_mode"), "wal");
  // SQLite keeps WAL mode in the database file, but foreign key enforcement belongs to the
  // connection, so it has to be switched on at every open and not just when the file is created.
  EXPECT_EQ(pragma_text(conn, "PRAGMA foreign_keys"), "1");

  // The checks below read columns by position, so the order of this list and the indexes 0 to 7
  // must change together.
  auto st = conn.prepare(
      "SELECT id, theme, proxy_mode, manual_proxy_url, auto_export_enabled, auto_export_dir, "
      "preferred_ratios_json, has_customized_ratios FROM app_settings");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->int64(0), 1);
  EXPECT_EQ(*st->text(1), "light");
  EXPECT_EQ(*st->text(2), "system");
  EXPECT_EQ(*st->text(3), "http://127.0.0.1:7890");
  EXPECT_EQ(*st->int64(4), 0);
  EXPECT_EQ(*st->text(5), "");
  EXPECT_EQ(*st->text(6), R"(["3:4"])");
  EXPECT_EQ(*st->int64(7), 0);
  EXPECT_FALSE(*st->step()) << "exactly one settings row";
}

TEST(StoreOpen, CascadesFollowTheForeignKeys) {
  test::TempDir dir;
  auto store = WorkspaceStore::open(dir.path());
  ASSERT_TRUE(store);
  auto guard = (*store)->lock_conn();
  auto& c = guard->conn();
  // The inserts run with foreign keys enforced, so parents come before children: project,
  // generator card, batch, result. The result names job 'j' before that job's row exists, which
  // works only while job_id is not checked as a foreign key at once. The generator_cards insert
  // has no column list, so its nine values must match the table's columns exactly.
  ASSERT_TRUE(c.exec_batch(
      "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'P', 0, 0);"
      "INSERT INTO generator_cards VALUES ('g', 'p', 'w', NULL, 0, 0, '{}', 0, 0);"
      "INSERT INTO generation_batches (id, project_id, generator_card_id, workflow_id, batch_index, quality_tier,"
      " bound_model, prompt_snapshot, params_snapshot_json, created_at) VALUES ('b','p','g','w',1,'2K','m','','{}',0);"
      "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y,"
      " status, created_at, updated_at) VALUES ('r','j','p','b','g','3:4',0,0,'queued',0,0);"
      "INSERT INTO generation_jobs (id, result_card_id, batch_id, project_id_snapshot, project_name_snapshot,"
      " workflow_id, requires_persona, aspect_ratio, quality_tier, bound_model, resolution, title_snapshot,"
      " params_snapshot_json, status, created_at, updated_at)"
      " VALUES ('j','r','b','p','P','w',1,'3:4','2K','m','2K','t','{}','queued',0,0);"));
  // Has the same shape as the insert that succeeded above. Only the id and the project differ, so
  // the unknown project 'nope' is what gets it refused.
  auto bad = c.execute("INSERT INTO generator_cards VALUES ('g2', 'nope', 'w', NULL, 0, 0, '{}', 0, 0)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "FOREIGN KEY constraint failed");
  // A single delete on the parent row must empty all three tables checked in the loop, with no
  // other statement helping.
  ASSERT_TRUE(c.execute("DELETE FROM projects WHERE id = 'p'"));
  for (const char* t : {"generator_cards", "generation_batches", "result_cards"}) {
    auto st = c.prepare(std::string("SELECT count(*) FROM ") + t);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->int64(0), 0) << t;
  }
  // The job still names result 'r' and batch 'b', which are both gone by now. A cascading foreign
  // key on either column would delete the ledger row and fail this check.
  auto st = c.prepare("SELECT count(*) FROM generation_jobs");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->int64(0), 1) << "the job ledger keeps paid work";
}

TEST(StoreOpen, OpeningTwiceKeepsWhatExists) {
  test::TempDir dir;
  {
    // The inner block ends the guard and then the only owner of the first store, so the second
    // open below works from what was written to the database file.
    auto first = WorkspaceStore::open(dir.path());
    ASSERT_TRUE(first);
    auto g = (*first)->lock_conn();
    ASSERT_TRUE(
        g->conn().exec_batch("UPDATE app_settings SET theme = 'dark';"
                             "INSERT INTO personas VALUES ('per_1', 'me', '/x.png', 1, 5);"));
  }
  auto second = WorkspaceStore::open(dir.path());
  ASSERT_TRUE(second) << second.error().message;
  auto g = (*second)->lock_conn();
  auto& c = g->conn();
  EXPECT_EQ(read_user_version(c), 9);
  // 'dark' differs from the default 'light', so a settings row replaced or reset by the second
  // open would show here.
  EXPECT_EQ(pragma_text(c, "SELECT theme FROM app_settings"), "dark");
  EXPECT_EQ(pragma_text(c, "SELECT count(*) FROM app_settings"), "1");
  EXPECT_EQ(pragma_text(c, "SELECT count(*) FROM personas"), "1");
}

TEST(StoreOpen, SecondStoreOnTheSameFolderWhileTheFirstLives) {
  test::TempDir dir;
  auto first = WorkspaceStore::open(dir.path());
  ASSERT_TRUE(first);
  auto second = WorkspaceStore::open(dir.path());
  ASSERT_TRUE(second) << second.error().message;
  // The count is 2 for the pointer inside first and this copy. The second store is still alive, so
  // if open handed out one shared instance per folder the count would be 3.
  std::shared_ptr<WorkspaceStore> shared = *first;
  EXPECT_EQ(shared.use_count(), 2);
}

TEST(StoreOpen, OlderDatabaseWithoutLaterColumnsOpens) {
  test::TempDir dir;
  {
    auto c = sqlite::Connection::open(dir.path() / kDatabaseFileName);
    ASSERT_TRUE(c);
    // Builds a version 5 database with two tables and no rows. Its app_settings stops at
    // preferred_ratios_json and so has no has_customized_ratios column.
    ASSERT_TRUE(c->exec_batch(
        "CREATE TABLE app_settings (id INTEGER PRIMARY KEY CHECK (id = 1), theme TEXT NOT NULL DEFAULT 'light',"
        " proxy_mode TEXT NOT NULL DEFAULT 'system', manual_proxy_url TEXT NOT NULL DEFAULT 'x',"
        " auto_export_enabled INTEGER NOT NULL DEFAULT 0, auto_export_dir TEXT NOT NULL DEFAULT '',"
        " preferred_ratios_json TEXT NOT NULL DEFAULT '[\"3:4\"]');"
        "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL,"
        " viewport_json TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
        "PRAGMA user_version = 5;"));
  }
  auto store = WorkspaceStore::open(dir.path());
  ASSERT_TRUE(store) << store.error().message;
  auto g = (*store)->lock_conn();
  // The setup inserted no settings row, so the one counted here was added by open.
  EXPECT_EQ(pragma_text(g->conn(), "SELECT count(*) FROM app_settings"), "1");
  // The two tables created above plus the 13 that open has to add.
  EXPECT_EQ(table_names(g->conn()).size(), 15u);
}

TEST(StoreOpen, FileInPlaceOfAFolderFailsBeforeTheDatabase) {
  for (auto name : kManagedFolderNames) {
    test::TempDir dir;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before open runs. Each pass uses a new folder, so exactly one managed name is
    // blocked at a time.
    std::ofstream(dir.path() / name) << "x";
    auto store = WorkspaceStore::open(dir.path());
    ASSERT_FALSE(store) << name;
    EXPECT_EQ(store.error().kind, AppErrorKind::Storage);
    EXPECT_FALSE(store.error().message.empty());
    // No database file may be left behind, which holds only while open prepares the folders before
    // it touches the database.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kDatabaseFileName)) << name;
  }
  // The same conflict one level up: the data folder itself is a regular file.
  test::TempDir dir;
  std::ofstream(dir.path() / "root") << "x";
  auto store = WorkspaceStore::open(dir.path() / "root");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, AppErrorKind::Storage);
}

TEST(StoreOpen, UnreadableDatabaseFails) {
  test::TempDir dir;
  // The content must not be empty, because SQLite accepts an empty file as a new database. 4096
  // bytes of 'z' lack the SQLite header, which yields the message checked below.
  std::ofstream(dir.path() / kDatabaseFileName) << std::string(4096, 'z');
  auto store = WorkspaceStore::open(dir.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, AppErrorKind::Storage);
  EXPECT_EQ(store.error().message, "file is not a database");
}

TEST(StoreLock, AnExceptionWhileHoldingTheLockPoisonsTheStoreForGood) {
  // Two ways an operation ends abnormally while it holds the guard.
  const std::function<void(WorkspaceStore&)> ways[] = {
      [](WorkspaceStore& s) {
        // The exception does not leave with_conn. It comes back as a storage error carrying the
        // exception's text, and the store is poisoned as well.
        auto r = s.with_conn([](sqlite::Connection&) -> Status { throw std::runtime_error("boom"); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), AppError::storage("boom"));
      },
      [](WorkspaceStore& s) {
        // Here the caller holds the guard itself. Stack unwinding destroys the guard before the
        // catch block runs, so the store has to notice the exception while the guard is being
        // released.
        try {
          auto g = s.lock_conn();
          ASSERT_TRUE(g);
          throw std::runtime_error("boom");
        } catch (const std::runtime_error&) {
        }
      },
  };
  for (const auto& way : ways) {
    // Poisoning is permanent, so each way needs a store of its own.
    test::TempDir dir;
    auto store = WorkspaceStore::open(dir.path());
    ASSERT_TRUE(store);
    WorkspaceStore& s = **store;
    // Shows that the store works beforehand, so the refusals below can only come from the way just
    // run.
    EXPECT_TRUE(s.with_conn([](sqlite::Connection& c) { return c.exec_batch("SELECT 1"); }));
    way(s);
    EXPECT_TRUE(s.is_poisoned());
    // The second round checks that a refused lock does not clear the poisoned state.
    for (int i = 0; i < 2; ++i) {
      auto g = s.lock_conn();
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error(), AppError::storage("SQLite mutex poisoned"));
      // The callback would return 1 without error, so a failed result means the store refused
      // before using its answer.
      auto r = s.with_conn([](sqlite::Connection&) -> Result<int> { return 1; });
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "SQLite mutex poisoned");
    }
  }
}

TEST(StoreLock, OrdinaryFailuresDoNotPoison) {
  test::TempDir dir;
  auto store = WorkspaceStore::open(dir.path());
  ASSERT_TRUE(store);
  // The incomplete keyword is a syntax error, which comes back as a returned error and not as an
  // exception. Only the latter may poison the store.
  auto r = (*store)->with_conn([](sqlite::Connection& c) { return c.exec_batch("SELEC"); });
  EXPECT_FALSE(r);
  EXPECT_FALSE((*store)->is_poisoned());
  EXPECT_TRUE((*store)->lock_conn());
}

}  // namespace
}  // namespace vantoro
