// Schema upgrade to version 9. Runs at every opening, on the bare connection
// before the store exists, inside one "BEGIN IMMEDIATE" transaction: a failure
// anywhere rolls back, so the database keeps its old columns, rows and version.
#include "workspace/library/upgrade.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "model/generator_card_params.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

namespace {

// The views point at string literals, which live for the whole program, so the table of these
// entries can be constexpr and copy no text.
struct LaterColumn {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};

// The columns that later versions introduced, in the order they are ensured.
// The last one came without a new version: it is ensured at every opening
// like the others, and a database without it simply gains it.
constexpr std::array<LaterColumn, 14> kLaterColumns = {{
    {"app_settings", "has_customized_ratios", "INTEGER NOT NULL DEFAULT 0"},
    {"projects", "seeded_initial_card", "INTEGER NOT NULL DEFAULT 0"},
    {"generation_batches", "workflow_id", "TEXT NOT NULL DEFAULT 'viral_cover_recreate_v1'"},
    {"generation_batches", "requires_persona", "INTEGER NOT NULL DEFAULT 1"},
    {"generation_batches", "bound_model", "TEXT NOT NULL DEFAULT 'gpt-image-2-6/sunburst-image-to-image'"},
    {"generation_batches", "resolution", "TEXT NOT NULL DEFAULT '2K'"},
    {"result_cards", "job_id", "TEXT NOT NULL DEFAULT ''"},
    {"result_cards", "title_snapshot", "TEXT NOT NULL DEFAULT ''"},
    {"result_cards", "attempt_seq", "INTEGER NOT NULL DEFAULT 1"},
    {"result_cards", "revision", "INTEGER NOT NULL DEFAULT 1"},
    {"result_cards", "export_warning", "TEXT"},
    {"generation_jobs", "export_warning", "TEXT"},
    {"history_covers", "export_warning", "TEXT"},
    {"generation_jobs", "task_requested_at", "INTEGER"},
}};

// Zero-based positions in kLaterColumns: 1 is projects.seeded_initial_card, 4 is
// generation_batches.bound_model and 5 is generation_batches.resolution. An entry inserted ahead
// of them shifts the positions, and the back-fills in migrate_schema would then follow the wrong
// columns.
constexpr std::size_t kSeededInitialCardColumn = 1;
constexpr std::size_t kBoundModelColumn = 4;
constexpr std::size_t kResolutionColumn = 5;

// Projects that already have generator cards have had their first card.
constexpr std::string_view kProjectBackfill =
    "UPDATE projects SET seeded_initial_card = 1 "
    "WHERE EXISTS (SELECT 1 FROM generator_cards g WHERE g.project_id = projects.id)";

// Model and resolution follow the batch's quality tier, for every batch.
constexpr std::string_view kBatchBackfill =
    "UPDATE generation_batches SET "
    "resolution = CASE WHEN quality_tier = '1K' THEN '1K' ELSE '2K' END, "
    "bound_model = CASE WHEN quality_tier = '1K' THEN 'gpt-image-2-6/flare-image-to-image' "
    "ELSE 'gpt-image-2-6/sunburst-image-to-image' END";

// Result cards without a job row, with what the job needs from their project
// and batch (fallbacks when those rows are missing).
constexpr std::string_view kLegacyCardsQuery =
    "SELECT r.id, r.project_id, r.batch_id, r.aspect_ratio, r.title_snapshot, r.attempt_seq, r.status, "
    "r.task_id, r.history_cover_id, r.local_file_path, r.error_code, r.error_message, r.created_at, "
    "r.updated_at, "
    "COALESCE(p.name, '默认爆款封面画布'), "
    "COALESCE(b.workflow_id, 'viral_cover_recreate_v1'), "
    "COALESCE(b.requires_persona, 1), "
    "COALESCE(b.quality_tier, '2K'), "
    "COALESCE(b.bound_model, 'gpt-image-2-6/sunburst-image-to-image'), "
    "COALESCE(b.resolution, '2K'), "
    "COALESCE(b.params_snapshot_json, '{}') "
    "FROM result_cards r "
    "LEFT JOIN projects p ON p.id = r.project_id "
    "LEFT JOIN generation_batches b ON b.id = r.batch_id "
    "WHERE r.job_id = '' OR NOT EXISTS (SELECT 1 FROM generation_jobs j WHERE j.id = r.job_id)";

// The 22 placeholders follow the column list and the argument list in rebuild_job, so all three
// must change together. OR IGNORE skips a row that clashes with a unique key instead of failing.
// Columns left out here, such as export_warning and task_requested_at, take their defaults.
constexpr std::string_view kInsertJob =
    "INSERT OR IGNORE INTO generation_jobs (id, result_card_id, batch_id, project_id_snapshot, "
    "project_name_snapshot, workflow_id, requires_persona, aspect_ratio, quality_tier, bound_model, "
    "resolution, title_snapshot, params_snapshot_json, attempt_seq, status, task_id, history_cover_id, "
    "local_file_path, error_code, error_message, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22)";

// The title is written back with the job id, so card and job carry the same text even when it was
// derived during the rebuild.
constexpr std::string_view kPointCardAtJob = "UPDATE result_cards SET job_id = ?1, title_snapshot = ?2 WHERE id = ?3";

// One card of kLegacyCardsQuery. The optional fields stand for columns where NULL is a legal
// value; NULL in one of the others fails the read.
struct LegacyResultCard {
  std::string id;
  std::string project_id;
  std::string batch_id;
  std::string aspect_ratio;
  std::string title_snapshot;
  std::int64_t attempt_seq = 1;
  std::string status;
  std::optional<std::string> task_id;
  std::optional<std::string> history_cover_id;
  std::optional<std::string> local_file_path;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // From here on the values come from the joined project and batch through COALESCE, so a missing
  // parent row yields the query's fallback rather than NULL.
  std::string project_name;
  std::string workflow_id;
  std::int64_t requires_persona = 1;
  std::string quality_tier;
  std::string bound_model;
  std::string resolution;
  std::string params_snapshot_json;
};

// Reads one row of kLegacyCardsQuery; a value of another storage class than
// expected fails.
Result<LegacyResultCard> legacy_result_card_from_row(const sqlite::Statement& stmt) {
  // The numbers below are zero-based positions in the SELECT list of kLegacyCardsQuery. A column
  // added in the middle of that list moves all the positions behind it.
  sqlite::RowReader row(stmt);
  LegacyResultCard card;
  card.id = row.text(0);
  card.project_id = row.text(1);
  card.batch_id = row.text(2);
  card.aspect_ratio = row.text(3);
  card.title_snapshot = row.text(4);
  card.attempt_seq = row.int64(5);
  card.status = row.text(6);
  card.task_id = row.opt_text(7);
  card.history_cover_id = row.opt_text(8);
  card.local_file_path = row.opt_text(9);
  card.error_code = row.opt_text(10);
  card.error_message = row.opt_text(11);
  card.created_at = row.int64(12);
  card.updated_at = row.int64(13);
  card.project_name = row.text(14);
  card.workflow_id = row.text(15);
  card.requires_persona = row.int64(16);
  card.quality_tier = row.text(17);
  card.bound_model = row.text(18);
  card.resolution = row.text(19);
  card.params_snapshot_json = row.text(20);
  // The getters hand back plain values, so a failed read surfaces here and not at the line that
  // made it.
  return row.finish(std::move(card));
}

// Collects all the cards before anything is written. rebuild_job changes result_cards and
// generation_jobs, the tables this query reads, and SQLite does not define which rows a running
// SELECT still sees after such changes.
Result<std::vector<LegacyResultCard>> read_legacy_result_cards(sqlite::Connection& conn) {
  auto stmt = conn.prepare(kLegacyCardsQuery);
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<LegacyResultCard> cards;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    // A successful step holding false marks the end of the rows; an empty Result is an error.
    if (!*row) break;
    auto card = legacy_result_card_from_row(*stmt);
    if (!card) return fail(std::move(card.error()));
    cards.push_back(std::move(*card));
  }
  return cards;
}

// Writes the job-ledger row of one legacy card and points the card at it.
Status rebuild_job(sqlite::Connection& conn, const LegacyResultCard& card) {
  // A snapshot that does not parse does not stop the upgrade: the default parameters take its
  // place.
  auto parsed = generator_card_params_from_json_text(card.params_snapshot_json);
  const GeneratorCardParams params = parsed ? std::move(*parsed) : default_generator_card_params();
  // A title of blanks alone counts as missing and is derived from the parameters. Otherwise the
  // stored text is kept as it is, with its outer blanks.
  const std::string title =
      trim_view(card.title_snapshot).empty() ? default_title_snapshot(params) : card.title_snapshot;
  // The job gets the parameters serialised anew and not the batch's own text, so a damaged
  // snapshot is stored as the defaults.
  const std::string params_text = to_json_text(params);
  // The id depends on the card id alone: card "abc" gives "job_mig_abc". Rebuilding the same card
  // again leads to the same job id, not to a second one.
  const std::string job_id = "job_mig_" + card.id;
  // Attempts count from 1, so 0 or -3 becomes 1, while 2 and above stay.
  const std::int64_t attempt = card.attempt_seq >= 2 ? card.attempt_seq : 1;

  auto inserted =
      conn.execute(kInsertJob, job_id, card.id, card.batch_id, card.project_id, card.project_name, card.workflow_id,
                   card.requires_persona, card.aspect_ratio, card.quality_tier, card.bound_model, card.resolution,
                   title, params_text, attempt, card.status, card.task_id, card.history_cover_id, card.local_file_path,
                   card.error_code, card.error_message, card.created_at, card.updated_at);
  if (!inserted) return fail(std::move(inserted.error()));
  auto updated = conn.execute(kPointCardAtJob, job_id, title, card.id);
  if (!updated) return fail(std::move(updated.error()));
  return {};
}

}  // namespace

Result<bool> ensure_column(sqlite::Connection& conn, std::string_view table, std::string_view column,
                           std::string_view declaration) {
  // Table and column names cannot be parameters; these are fixed names of the
  // schema, never outside input.
  auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return fail(std::move(stmt.error()));
  // SQLite treats column names that differ in ASCII case as the same, so a case-sensitive
  // comparison could miss a column and make ALTER TABLE fail on a duplicate.
  const std::string wanted = ascii_lower(column);
  bool present = false;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    // Position 1 of a table_info row is the column's name; position 0 is its number.
    auto name = stmt->text(1);
    if (!name) return fail(std::move(name.error()));
    if (ascii_lower(*name) == wanted) present = true;
  }
  if (present) return false;
  // Rows already in the table take the declaration's default. SQLite accepts a NOT NULL column
  // here only with a default that is not NULL.
  const std::string alter =
      "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " + std::string(declaration) + ";";
  if (auto st = conn.exec_batch(alter); !st) return fail(std::move(st.error()));
  return true;
}

// Works in a fixed order: columns, back-fills, jobs, version number, commit. On a database that is
// already up to date no column is added and no back-fill runs.
Status migrate_schema(sqlite::Connection& conn) {
  auto tx = sqlite::Transaction::begin(conn, sqlite::TxKind::Immediate);
  if (!tx) return fail(std::move(tx.error()));

  bool batch_model_or_resolution_added = false;
  for (std::size_t i = 0; i < kLaterColumns.size(); ++i) {
    const LaterColumn& c = kLaterColumns[i];
    auto added = ensure_column(conn, c.table, c.column, c.declaration);
    if (!added) return fail(std::move(added.error()));
    // Runs just when the column is new; repeating it at later openings would overwrite values
    // stored since.
    if (i == kSeededInitialCardColumn && *added) {
      if (auto r = conn.execute(kProjectBackfill); !r) return fail(std::move(r.error()));
    }
    // The batch back-fill writes both columns, so it waits until position 5 has been ensured. If
    // bound_model is added at 4 and resolution already exists, the flag set at 4 still triggers it
    // at 5.
    if ((i == kBoundModelColumn || i == kResolutionColumn) && *added) batch_model_or_resolution_added = true;
    if (i == kResolutionColumn && batch_model_or_resolution_added) {
      if (auto r = conn.execute(kBatchBackfill); !r) return fail(std::move(r.error()));
    }
  }

  // Must follow the loop: the query names columns added there, such as job_id and attempt_seq, and
  // copies the back-filled model and resolution into the jobs.
  auto cards = read_legacy_result_cards(conn);
  if (!cards) return fail(std::move(cards.error()));
  for (const LegacyResultCard& card : *cards) {
    if (auto st = rebuild_job(conn, card); !st) return fail(std::move(st.error()));
  }

  if (auto st = conn.exec_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";"); !st) {
    return fail(std::move(st.error()));
  }
  return tx->commit();
}

}  // namespace vantoro
