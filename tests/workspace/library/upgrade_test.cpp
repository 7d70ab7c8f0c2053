// Opening databases of earlier versions, built here in SQL: the later columns
// are added, the back-fills follow the upgrade rules, every legacy result card
// gets its job-ledger row, nothing that was there is lost, and a second
// opening changes nothing more.
#include <gtest/gtest.h>

#include <string>

#include "library_fixture.hpp"
#include "model/generator_card_params.hpp"
#include "workspace/core/store.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {
namespace {

using test::Sql;

// Tables of a database made before any later column existed (version 0): no
// job ledger at all, no template or logo tables.
constexpr const char* kVersion0Schema = R"SQL(
CREATE TABLE app_settings (id INTEGER PRIMARY KEY CHECK (id = 1), theme TEXT NOT NULL DEFAULT 'light',
  proxy_mode TEXT NOT NULL DEFAULT 'system', manual_proxy_url TEXT NOT NULL DEFAULT 'http://127.0.0.1:7890',
  auto_export_enabled INTEGER NOT NULL DEFAULT 0, auto_export_dir TEXT NOT NULL DEFAULT '',
  preferred_ratios_json TEXT NOT NULL DEFAULT '["3:4"]');
CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL,
  viewport_json TEXT NOT NULL DEFAULT '{"x":60,"y":60,"zoom":0.9}', created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE generator_cards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  workflow_id TEXT NOT NULL, source_result_card_id TEXT, pos_x REAL NOT NULL, pos_y REAL NOT NULL,
  params_json TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE generation_batches (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  generator_card_id TEXT NOT NULL REFERENCES generator_cards(id) ON DELETE CASCADE, batch_index INTEGER NOT NULL,
  quality_tier TEXT NOT NULL, prompt_snapshot TEXT NOT NULL, params_snapshot_json TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE result_cards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  batch_id TEXT NOT NULL REFERENCES generation_batches(id) ON DELETE CASCADE,
  generator_card_id TEXT NOT NULL REFERENCES generator_cards(id) ON DELETE CASCADE, aspect_ratio TEXT NOT NULL,
  pos_x REAL NOT NULL, pos_y REAL NOT NULL, status TEXT NOT NULL, task_id TEXT, history_cover_id TEXT,
  local_file_path TEXT, error_code TEXT, error_message TEXT, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE history_covers (id TEXT PRIMARY KEY, project_id_snapshot TEXT NOT NULL,
  project_name_snapshot TEXT NOT NULL, workflow_id TEXT NOT NULL, aspect_ratio TEXT NOT NULL,
  quality_tier TEXT NOT NULL, title_snapshot TEXT NOT NULL, local_file_path TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE personas (id TEXT PRIMARY KEY, label TEXT NOT NULL, local_file_path TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
)SQL";

// Rows of the version-0 database. The card r3 names a batch and a project that
// are gone (foreign keys were not enforced then).
constexpr const char* kVersion0Rows = R"SQL(
INSERT INTO app_settings (id, theme) VALUES (1, 'dark');
INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p_full', '有卡工程', 10, 20), ('p_empty', '空工程', 11, 21);
INSERT INTO generator_cards VALUES ('g1', 'p_full', 'viral_cover_recreate_v1', NULL, 80, 80, '{}', 12, 12);
INSERT INTO generation_batches VALUES
  ('b1', 'p_full', 'g1', 1, '1K', 'prompt one', '{"mainTitle":"  新品发布  "}', 13),
  ('b2', 'p_full', 'g1', 2, '2K', 'prompt two', 'not json', 14);
INSERT INTO result_cards VALUES
  ('r1', 'p_full', 'b1', 'g1', '3:4', 556, 80, 'succeeded', 't1', 'h1', '/covers/a.png', NULL, NULL, 100, 200),
  ('r2', 'p_full', 'b2', 'g1', '16:9', 556, 644, 'failed', NULL, NULL, NULL, 'E_X', 'boom', 101, 201),
  ('r3', 'p_gone', 'b_gone', 'g_gone', '9:16', 0, 0, 'queued', NULL, NULL, NULL, NULL, NULL, 102, 202);
INSERT INTO history_covers VALUES ('h1', 'p_full', '有卡工程', 'viral_cover_recreate_v1', '3:4', '1K', '新品发布', '/covers/a.png', 150);
INSERT INTO personas VALUES ('per_1', '本人', '/personas/p.png', 1, 5);
PRAGMA user_version = 0;
)SQL";

// Version 6: the settings, project and card columns exist, the batch has
// workflow, persona flag and resolution but no bound model, and the export
// warnings are missing everywhere.
constexpr const char* kVersion6Schema = R"SQL(
CREATE TABLE app_settings (id INTEGER PRIMARY KEY CHECK (id = 1), theme TEXT NOT NULL DEFAULT 'light',
  proxy_mode TEXT NOT NULL DEFAULT 'system', manual_proxy_url TEXT NOT NULL DEFAULT 'http://127.0.0.1:7890',
  auto_export_enabled INTEGER NOT NULL DEFAULT 0, auto_export_dir TEXT NOT NULL DEFAULT '',
  preferred_ratios_json TEXT NOT NULL DEFAULT '["3:4"]', has_customized_ratios INTEGER NOT NULL DEFAULT 0);
CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, seeded_initial_card INTEGER NOT NULL DEFAULT 0,
  viewport_json TEXT NOT NULL DEFAULT '{"x":60,"y":60,"zoom":0.9}', created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE generator_cards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  workflow_id TEXT NOT NULL, source_result_card_id TEXT, pos_x REAL NOT NULL, pos_y REAL NOT NULL,
  params_json TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE generation_batches (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  generator_card_id TEXT NOT NULL REFERENCES generator_cards(id) ON DELETE CASCADE, workflow_id TEXT NOT NULL,
  requires_persona INTEGER NOT NULL DEFAULT 1, batch_index INTEGER NOT NULL, quality_tier TEXT NOT NULL,
  resolution TEXT NOT NULL DEFAULT '2K', prompt_snapshot TEXT NOT NULL, params_snapshot_json TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE generation_jobs (id TEXT PRIMARY KEY, result_card_id TEXT NOT NULL, batch_id TEXT NOT NULL,
  project_id_snapshot TEXT NOT NULL, project_name_snapshot TEXT NOT NULL, workflow_id TEXT NOT NULL,
  requires_persona INTEGER NOT NULL, aspect_ratio TEXT NOT NULL, quality_tier TEXT NOT NULL,
  bound_model TEXT NOT NULL, resolution TEXT NOT NULL, title_snapshot TEXT NOT NULL,
  params_snapshot_json TEXT NOT NULL, attempt_seq INTEGER NOT NULL DEFAULT 1, status TEXT NOT NULL, task_id TEXT,
  history_cover_id TEXT, local_file_path TEXT, error_code TEXT, error_message TEXT, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE result_cards (id TEXT PRIMARY KEY, job_id TEXT NOT NULL,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  batch_id TEXT NOT NULL REFERENCES generation_batches(id) ON DELETE CASCADE,
  generator_card_id TEXT NOT NULL REFERENCES generator_cards(id) ON DELETE CASCADE, aspect_ratio TEXT NOT NULL,
  title_snapshot TEXT NOT NULL DEFAULT '', pos_x REAL NOT NULL, pos_y REAL NOT NULL,
  attempt_seq INTEGER NOT NULL DEFAULT 1, revision INTEGER NOT NULL DEFAULT 1, status TEXT NOT NULL, task_id TEXT,
  history_cover_id TEXT, local_file_path TEXT, error_code TEXT, error_message TEXT, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE history_covers (id TEXT PRIMARY KEY, project_id_snapshot TEXT NOT NULL,
  project_name_snapshot TEXT NOT NULL, workflow_id TEXT NOT NULL, aspect_ratio TEXT NOT NULL,
  quality_tier TEXT NOT NULL, title_snapshot TEXT NOT NULL, local_file_path TEXT NOT NULL,
  created_at INTEGER NOT NULL);
)SQL";

// The card rA has its job; rB has none and a blank title and attempt 0; rC
// names a job that is gone, keeps its spaced title and is at attempt 3; rD has
// no job id but a job_mig_ row for it exists already.
constexpr const char* kVersion6Rows = R"SQL(
INSERT INTO app_settings (id) VALUES (1);
INSERT INTO projects (id, name, seeded_initial_card, created_at, updated_at) VALUES ('p', '六号工程', 0, 10, 20);
INSERT INTO generator_cards VALUES ('g', 'p', 'cover_retitle_rebg_v1', NULL, 80, 80, '{}', 12, 12);
INSERT INTO generation_batches VALUES
  ('b1', 'p', 'g', 'cover_retitle_rebg_v1', 0, 1, '1K', '2K', 'prompt', '{"titleMode":"clean_base","refTemplateTitle":"模板甲"}', 13),
  ('b2', 'p', 'g', 'cover_retitle_rebg_v1', 0, 2, '2K', '1K', 'prompt', '{}', 14);
INSERT INTO generation_jobs VALUES ('job_a', 'rA', 'b1', 'p', '六号工程', 'cover_retitle_rebg_v1', 0, '3:4', '1K',
  'gpt-image-2-6/flare-image-to-image', '1K', '已有标题', '{}', 2, 'generating', 'task_a', NULL, NULL, NULL, NULL, 30, 31);
INSERT INTO generation_jobs VALUES ('job_mig_rD', 'rD', 'b2', 'p', '旧名', 'cover_retitle_rebg_v1', 0, '4:3', '2K',
  'gpt-image-2-6/sunburst-image-to-image', '2K', '旧标题', '{}', 1, 'failed', NULL, NULL, NULL, 'E', 'm', 40, 41);
INSERT INTO result_cards VALUES
  ('rA', 'job_a', 'p', 'b1', 'g', '3:4', '已有标题', 556, 80, 2, 5, 'generating', 'task_a', NULL, NULL, NULL, NULL, 30, 31),
  ('rB', '', 'p', 'b1', 'g', '16:9', '   ', 868, 80, 0, 1, 'failed', NULL, NULL, NULL, 'E_B', 'bad', 32, 33),
  ('rC', 'job_gone', 'p', 'b2', 'g', '9:16', '  保留  ', 556, 700, 3, 7, 'succeeded', 'task_c', 'h9', '/c.png', NULL, NULL, 34, 35),
  ('rD', '', 'p', 'b2', 'g', '4:3', '新标题', 868, 700, 1, 2, 'failed', NULL, NULL, NULL, 'E', 'm', 36, 37);
PRAGMA user_version = 6;
)SQL";

// Turns the whole database into one text, so that two states can be compared as strings. It writes
// the schema version, then for the tables in name order their column list and their rows. Indexes
// and triggers are not part of the text. Ordering by rowid keeps the text stable between calls,
// and it needs tables that have a rowid: one made WITHOUT ROWID would make the query fail.
std::string dump_database(sqlite::Connection& conn) {
  Sql sql(conn);
  std::string out = "user_version=" + sql.scalar("PRAGMA user_version") + "\n";
  const std::string tables = sql.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::size_t start = 0;
  // Splits the name list at its line breaks. The last name has none after it, so the end falls
  // back to the text's size, and start then lands one past it and ends the loop. With "a\nbc"
  // (size 4) the slices are 0 to 1 and 2 to 4, and start ends at 5. An empty list skips the loop.
  while (start < tables.size()) {
    std::size_t end = tables.find('\n', start);
    if (end == std::string::npos) end = tables.size();
    const std::string table = tables.substr(start, end - start);
    // The name is put into the SQL without quotes, so table names must be plain identifiers. The
    // column list is written as well as the rows because a column added to an empty table would
    // not show in its rows.
    out += "## " + table + "\n" + sql.rows("PRAGMA table_info(" + table + ")") + "\n" +
           sql.rows("SELECT * FROM " + table + " ORDER BY rowid") + "\n";
    start = end + 1;
  }
  return out;
}

// A test first creates the old database, usually with build(), then calls open_twice(), and then
// reads the result through q() and rows(). Those two need db, which stays closed until
// open_twice() has run to its end.
class Upgrade : public ::testing::Test {
 protected:
  // The store is opened on this folder, and the raw connections open kDatabaseFileName inside it,
  // so both work on the same file. Changing one path without the other would leave the upgrade
  // with no old database to work on.
  std::filesystem::path root() const { return dir.path() / "data"; }

  // Creates the old database with plain SQL, without going through the store. The connection is
  // local, so it is gone before the store opens the file. A failed ASSERT returns from this method
  // only; the calling test still goes on to its next line.
  void build(const char* schema, const char* rows) {
    std::filesystem::create_directories(root());
    auto conn = sqlite::Connection::open(root() / kDatabaseFileName);
    ASSERT_TRUE(conn) << conn.error().message;
    Sql sql(*conn);
    sql.exec(schema);
    // The rows come second because they need the tables, and their script ends by setting
    // user_version, which tells the upgrade where to start. Inserting r3, whose parents do not
    // exist, works only while this connection does not enforce foreign keys.
    sql.exec(rows);
  }

  // Opens the store; then checks that a second opening changes nothing.
  void open_twice() {
    {
      // The inner block destroys the store before the file is read, so the dump shows what the
      // first opening left behind and the second opening does not run beside a live first store.
      auto store = WorkspaceStore::open(root(), dir.path() / "assets");
      ASSERT_TRUE(store) << store.error().message;
    }
    auto conn = sqlite::Connection::open(root() / kDatabaseFileName);
    ASSERT_TRUE(conn);
    // Taken after the first opening, not before it: the upgrade may change the old data, but from
    // here on nothing may move. Since whole rows are dumped, even a rewritten updated_at or a seed
    // row inserted twice would make the texts differ.
    const std::string first = dump_database(*conn);
    {
      // This opening finds a file that is already upgraded, so back-fills, job creation and
      // seeding must all find nothing left to do. The raw connection stays open meanwhile and is
      // used again for the second dump.
      auto again = WorkspaceStore::open(root(), dir.path() / "assets");
      ASSERT_TRUE(again) << again.error().message;
    }
    // EXPECT rather than ASSERT, so a difference is reported and db is still handed over for the
    // test's own checks. If an ASSERT above has returned early, db is never set, which is why the
    // tests check db.is_open() right after this call.
    EXPECT_EQ(dump_database(*conn), first);
    db = std::move(*conn);
  }

  // Gives a single value as text, so numbers are compared as strings such as "9".
  std::string q(const std::string& sql) { return Sql(db).scalar(sql); }
  // Gives a whole result as text: cells are joined by "|", rows by a line break with none after
  // the last, and SQL NULL is written as NULL. Queries that can return several rows need an ORDER
  // BY, or the expected text would depend on the scan order.
  std::string rows(const std::string& sql) { return Sql(db).rows(sql); }

  // Declared before db, so it is destroyed after it: the connection is closed by the time the
  // folder object goes away.
  test::TempDir dir{"vantoro_library"};
  sqlite::Connection db;
};

// Builds the expected params_snapshot_json by parsing the text and writing it out again, with the
// default parameters when it cannot be parsed. The expectations therefore follow the model's own
// key order and defaults instead of repeating them here.
std::string params_text_of(std::string_view stored) {
  auto parsed = generator_card_params_from_json_text(stored);
  return to_json_text(parsed ? *parsed : default_generator_card_params());
}

// The three cards cover three cases: r1 has a readable batch, r2 has a batch whose parameters are
// not JSON, and r3 has neither batch nor project. The title shows the difference: r1 takes
// mainTitle with its outer spaces removed, while r2 and r3 get the fixed fallback title.
TEST_F(Upgrade, Version0GetsEveryColumnBackfillsAndJobRows) {
  build(kVersion0Schema, kVersion0Rows);
  open_twice();
  ASSERT_TRUE(db.is_open());

  // The upgrade goes from 0 straight to the current version in one opening. A new schema version
  // changes this number in the other upgrade tests too.
  EXPECT_EQ(q("PRAGMA user_version"), "9");
  // The stored theme survives, and the column that version 0 did not have takes its default of 0.
  EXPECT_EQ(rows("SELECT theme, has_customized_ratios FROM app_settings"), "dark|0");
  // Only the project that has generator cards counts as seeded; no default
  // project is added while projects exist.
  EXPECT_EQ(rows("SELECT id, name, seeded_initial_card FROM projects ORDER BY id"),
            "p_empty|空工程|0\np_full|有卡工程|1");
  EXPECT_EQ(rows("SELECT id, workflow_id, requires_persona, bound_model, resolution, prompt_snapshot "
                 "FROM generation_batches ORDER BY id"),
            "b1|viral_cover_recreate_v1|1|gpt-image-2-6/flare-image-to-image|1K|prompt one\n"
            "b2|viral_cover_recreate_v1|1|gpt-image-2-6/sunburst-image-to-image|2K|prompt two");

  // One job per card, copying its state; the card's project and batch give
  // the snapshots, with the fallbacks for r3.
  EXPECT_EQ(rows("SELECT id, result_card_id, batch_id, project_id_snapshot, project_name_snapshot, workflow_id, "
                 "requires_persona, aspect_ratio, quality_tier, bound_model, resolution, title_snapshot, "
                 "attempt_seq, status, task_id, history_cover_id, local_file_path, export_warning, error_code, "
                 "error_message, created_at, updated_at FROM generation_jobs ORDER BY id"),
            "job_mig_r1|r1|b1|p_full|有卡工程|viral_cover_recreate_v1|1|3:4|1K|gpt-image-2-6/flare-image-to-image|"
            "1K|新品发布|1|succeeded|t1|h1|/covers/a.png|NULL|NULL|NULL|100|200\n"
            "job_mig_r2|r2|b2|p_full|有卡工程|viral_cover_recreate_v1|1|16:9|2K|"
            "gpt-image-2-6/sunburst-image-to-image|2K|Vantoro封面|1|failed|NULL|NULL|NULL|NULL|E_X|boom|101|201\n"
            "job_mig_r3|r3|b_gone|p_gone|默认爆款封面画布|viral_cover_recreate_v1|1|9:16|2K|"
            "gpt-image-2-6/sunburst-image-to-image|2K|Vantoro封面|1|queued|NULL|NULL|NULL|NULL|NULL|NULL|102|202");
  // The job does not keep the batch's raw text: the parameters are parsed and written out again,
  // so the comparison needs the same treatment.
  EXPECT_EQ(q("SELECT params_snapshot_json FROM generation_jobs WHERE id = 'job_mig_r1'"),
            params_text_of(R"({"mainTitle":"  新品发布  "})"));
  // The batch of r2 holds "not json", yet the expectation starts from "{}": unreadable parameters
  // must end up as the same text as an empty object.
  EXPECT_EQ(q("SELECT params_snapshot_json FROM generation_jobs WHERE id = 'job_mig_r2'"), params_text_of("{}"));
  // r3 has no batch to read parameters from, and it must get that same text instead of being
  // skipped or stopping the upgrade.
  EXPECT_EQ(q("SELECT params_snapshot_json FROM generation_jobs WHERE id = 'job_mig_r3'"), params_text_of("{}"));

  // The cards point at their jobs; everything else of them is kept.
  EXPECT_EQ(rows("SELECT id, job_id, title_snapshot, attempt_seq, revision, export_warning, status, task_id, "
                 "local_file_path, error_code, created_at, updated_at FROM result_cards ORDER BY id"),
            "r1|job_mig_r1|新品发布|1|1|NULL|succeeded|t1|/covers/a.png|NULL|100|200\n"
            "r2|job_mig_r2|Vantoro封面|1|1|NULL|failed|NULL|NULL|E_X|101|201\n"
            "r3|job_mig_r3|Vantoro封面|1|1|NULL|queued|NULL|NULL|NULL|102|202");
  EXPECT_EQ(rows("SELECT id, export_warning, title_snapshot FROM history_covers"), "h1|NULL|新品发布");
  EXPECT_EQ(rows("SELECT id, label, is_default FROM personas"), "per_1|本人|1");
  // Still only g1: the empty project is not given a card by the upgrade.
  EXPECT_EQ(q("SELECT COUNT(*) FROM generator_cards"), "1");
  // Version 0 has no template or logo table, so these rows, and the logos below, come from the
  // opening itself. The test puts nothing into the assets folder. Both counts change with the set
  // of seeded entries.
  EXPECT_EQ(q("SELECT COUNT(*) FROM template_items"), "6");
  EXPECT_EQ(q("SELECT COUNT(*) FROM product_logos"), "65");
}

// Adding bound_model rewrites the resolution of batches that already had one. b1 has tier 1K but
// resolution 2K and ends at 1K; b2 has tier 2K but resolution 1K and ends at 2K. Both are stored
// crosswise so that a kept old value would show.
TEST_F(Upgrade, Version6RebuildsOnlyMissingJobsAndRewritesEveryBatch) {
  build(kVersion6Schema, kVersion6Rows);
  open_twice();
  ASSERT_TRUE(db.is_open());

  EXPECT_EQ(q("PRAGMA user_version"), "9");
  // The column existed already: no back-fill, although the project has cards.
  EXPECT_EQ(q("SELECT seeded_initial_card FROM projects WHERE id = 'p'"), "0");
  // Only bound_model was missing; both it and the resolution follow the tier.
  EXPECT_EQ(rows("SELECT id, workflow_id, requires_persona, quality_tier, bound_model, resolution "
                 "FROM generation_batches ORDER BY id"),
            "b1|cover_retitle_rebg_v1|0|1K|gpt-image-2-6/flare-image-to-image|1K\n"
            "b2|cover_retitle_rebg_v1|0|2K|gpt-image-2-6/sunburst-image-to-image|2K");

  // rB is rebuilt from its card and from b1: the blank title becomes the template's title plus a
  // suffix for the clean_base mode, attempt 0 is raised to 1, and the times 32 and 33 are the
  // card's, not those of the upgrade. rC keeps its spaces because its title is not blank. The
  // existing job of rD also keeps its old project name, while rebuilt jobs take the current one.
  EXPECT_EQ(rows("SELECT id, result_card_id, title_snapshot, attempt_seq, status, task_id, history_cover_id, "
                 "local_file_path, error_code, error_message, project_name_snapshot, quality_tier, bound_model, "
                 "resolution, requires_persona, export_warning, created_at, updated_at FROM generation_jobs "
                 "ORDER BY id"),
            // The existing jobs are untouched (job_mig_rD keeps its old title).
            "job_a|rA|已有标题|2|generating|task_a|NULL|NULL|NULL|NULL|六号工程|1K|"
            "gpt-image-2-6/flare-image-to-image|1K|0|NULL|30|31\n"
            "job_mig_rB|rB|模板甲_无字底图|1|failed|NULL|NULL|NULL|E_B|bad|六号工程|1K|"
            "gpt-image-2-6/flare-image-to-image|1K|0|NULL|32|33\n"
            "job_mig_rC|rC|  保留  |3|succeeded|task_c|h9|/c.png|NULL|NULL|六号工程|2K|"
            "gpt-image-2-6/sunburst-image-to-image|2K|0|NULL|34|35\n"
            "job_mig_rD|rD|旧标题|1|failed|NULL|NULL|NULL|E|m|旧名|2K|"
            "gpt-image-2-6/sunburst-image-to-image|2K|0|NULL|40|41");
  // On the cards, only the job link and a blank title are filled in. rB stays at attempt 0
  // although its job says 1, revisions do not rise, and rD keeps its new title beside the older
  // one in its job: linking to an existing job copies nothing either way.
  EXPECT_EQ(rows("SELECT id, job_id, title_snapshot, attempt_seq, revision, export_warning FROM result_cards "
                 "ORDER BY id"),
            "rA|job_a|已有标题|2|5|NULL\n"
            "rB|job_mig_rB|模板甲_无字底图|0|1|NULL\n"
            "rC|job_mig_rC|  保留  |3|7|NULL\n"
            "rD|job_mig_rD|新标题|1|2|NULL");
  EXPECT_EQ(q("SELECT params_snapshot_json FROM generation_jobs WHERE id = 'job_mig_rB'"),
            params_text_of(R"({"titleMode":"clean_base","refTemplateTitle":"模板甲"})"));
}

// Covers two rules at once. A job id that leads to no job is replaced by a rebuilt job, and a
// column counts as present whatever its capitals. SQLite ignores case in column names, so adding
// export_warning beside EXPORT_WARNING would fail as a duplicate.
TEST_F(Upgrade, Version8RepairsLostJobAndCountsColumnsWithOtherCapitalsAsPresent) {
  std::filesystem::create_directories(root());
  {
    auto conn = sqlite::Connection::open(root() / kDatabaseFileName);
    ASSERT_TRUE(conn);
    Sql sql(*conn);
    // Starts from the current schema script instead of a copy of the old one. Several inserts
    // below give values without column names, so they depend on the number and order of the
    // columns in this script and must change along with it.
    sql.exec(std::string(workspace_schema_script()));
    // The version is set last, to 8, so that the store sees an older database even though its
    // columns are current. The batch has tier 1K but its own model and resolution 4K, values that
    // a back-fill by tier would overwrite.
    sql.exec(R"SQL(
      ALTER TABLE history_covers RENAME COLUMN export_warning TO EXPORT_WARNING;
      INSERT INTO projects (id, name, seeded_initial_card, created_at, updated_at) VALUES ('p', '八号', 1, 10, 20);
      INSERT INTO generator_cards VALUES ('g', 'p', 'viral_cover_recreate_v1', NULL, 80, 80, '{}', 12, 12);
      INSERT INTO generation_batches VALUES ('b', 'p', 'g', 'viral_cover_recreate_v1', 1, 1, '1K',
        'custom/model', '4K', 'prompt', '{"mainTitle":"八号标题"}', 13);
      INSERT INTO result_cards VALUES ('r', 'job_lost', 'p', 'b', 'g', '3:4', '', 556, 80, 1, 3, 'generating',
        'task_r', NULL, NULL, 'warn', NULL, NULL, 30, 31);
      INSERT INTO history_covers VALUES ('h', 'p', '八号', 'viral_cover_recreate_v1', '3:4', '1K', 't', '/h.png', 'w', 50);
      PRAGMA user_version = 8;)SQL");
  }
  open_twice();
  ASSERT_TRUE(db.is_open());

  EXPECT_EQ(q("PRAGMA user_version"), "9");
  // LIKE ignores the case of ASCII letters, so it would count both spellings; a result of 1 shows
  // that no second column was added. With "=" the renamed column would not be found.
  EXPECT_EQ(q("SELECT COUNT(*) FROM pragma_table_info('history_covers') WHERE name LIKE 'export_warning'"), "1");
  EXPECT_EQ(rows("SELECT * FROM history_covers"), "h|p|八号|viral_cover_recreate_v1|3:4|1K|t|/h.png|w|50");
  // No column was added, so the batch keeps its own model and resolution.
  EXPECT_EQ(rows("SELECT bound_model, resolution FROM generation_batches"), "custom/model|4K");
  // The rebuilt job takes model and resolution from the batch, not from its tier, and the title
  // from mainTitle because the card's is empty. The card's warning is not copied into the job,
  // which gets NULL.
  EXPECT_EQ(rows("SELECT id, bound_model, resolution, title_snapshot, status, task_id, export_warning "
                 "FROM generation_jobs"),
            "job_mig_r|custom/model|4K|八号标题|generating|task_r|NULL");
  // The card gets the new job id in place of the lost one, and the same title as the job. Its
  // revision of 3 and its own warning stay.
  EXPECT_EQ(rows("SELECT job_id, title_snapshot, revision, export_warning FROM result_cards"),
            "job_mig_r|八号标题|3|warn");
}

TEST_F(Upgrade, FailureRollsBackColumnsRowsAndVersion) {
  // A card whose creation time is text cannot be read as a legacy card: the
  // upgrade fails after it has added columns, and the database keeps its old
  // form.
  build(kVersion0Schema, kVersion0Rows);
  {
    auto conn = sqlite::Connection::open(root() / kDatabaseFileName);
    ASSERT_TRUE(conn);
    // SQLite accepts this row: in an INTEGER column, text that does not look like a number is
    // stored as text. Project, batch and generator card are valid, so the creation time is the
    // only thing wrong with it.
    Sql(*conn).exec(
        "INSERT INTO result_cards VALUES ('bad', 'p_full', 'b1', 'g1', '3:4', 0, 0, 'queued', NULL, NULL, NULL, "
        "NULL, NULL, 'late', 1);");
  }
  // Opened directly, because open_twice() requires success.
  auto store = WorkspaceStore::open(root(), dir.path() / "assets");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, AppErrorKind::Storage);

  auto conn = sqlite::Connection::open(root() / kDatabaseFileName);
  ASSERT_TRUE(conn);
  Sql sql(*conn);
  // SQLite keeps user_version in the database file and rolls it back with the transaction. At 0, a
  // later opening starts the whole upgrade again instead of taking a half-changed database for a
  // finished one.
  EXPECT_EQ(sql.scalar("PRAGMA user_version"), "0");
  EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM pragma_table_info('result_cards') WHERE name = 'job_id'"), "0");
  // Checks a second table, one without a bad row, to show that the rollback covers the whole
  // upgrade and not just the table where it failed.
  EXPECT_EQ(sql.scalar("SELECT COUNT(*) FROM pragma_table_info('projects') WHERE name = 'seeded_initial_card'"), "0");
}

}  // namespace
}  // namespace vantoro
