// The status writes of a running job under the attempt guard, the completion
// that files the history cover, the ledger's reads and its row readers.
//
// A run's writes look only at the attempt: the job row is changed where its id
// and `attempt_seq` match, and its card where the card's `job_id` and
// `attempt_seq` match. A write naming an older attempt changes nothing and
// answers no card, so the run that a retry or re-arm overtook cannot overwrite
// the newer attempt, emits nothing and files no history.
#include "workspace/ledger/ledger.hpp"

#include "support/ids.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"

namespace vantoro {

using store_detail::prepare_bound;

// ---- Row readers --------------------------------------------------------------

Result<ResultCard> map_result_card_row(const sqlite::Statement& stmt) {
  // The indexes 0 to 20 follow `kSelectResultCardSql`, and both must change together. Index 4 is
  // the joined batch's number and not a column of the card table itself.
  sqlite::RowReader row(stmt);
  ResultCard c;
  c.id = row.text(0);
  c.job_id = row.text(1);
  c.project_id = row.text(2);
  c.batch_id = row.text(3);
  c.batch_index = row.int64(4);
  c.generator_card_id = row.text(5);
  c.aspect_ratio = row.text(6);
  c.title_snapshot = row.text(7);
  c.pos_x = row.real(8);
  c.pos_y = row.real(9);
  c.attempt_seq = row.int64(10);
  c.revision = row.int64(11);
  c.status = row.text(12);
  c.task_id = row.opt_text(13);
  c.history_cover_id = row.opt_text(14);
  c.local_file_path = row.opt_text(15);
  c.export_warning = row.opt_text(16);
  c.error_code = row.opt_text(17);
  c.error_message = row.opt_text(18);
  c.created_at = row.int64(19);
  c.updated_at = row.int64(20);
  return row.finish(std::move(c));
}

Result<GenerationJob> map_generation_job_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  GenerationJob j;
  j.id = row.text(0);
  j.result_card_id = row.text(1);
  j.batch_id = row.text(2);
  j.project_id_snapshot = row.text(3);
  j.project_name_snapshot = row.text(4);
  j.workflow_id = row.text(5);
  j.requires_persona = row.flag(6);
  j.aspect_ratio = row.text(7);
  j.quality_tier = row.text(8);
  j.bound_model = row.text(9);
  j.resolution = row.text(10);
  j.title_snapshot = row.text(11);
  // Unreadable parameters do not fail the row, so such a job can still be finished: `complete_job`
  // builds the cover from the other snapshot columns and never looks at these.
  j.params_snapshot = snapshot_params_from_text(row.text(12));
  j.attempt_seq = row.int64(13);
  j.status = row.text(14);
  // NULL and empty text stay distinct in the record; the recovery code treats both as "no task".
  j.task_id = row.opt_text(15);
  return row.finish(std::move(j));
}

// A single column needs no row reader, since `text` already answers a Result. It fits any
// statement whose first column is a card id.
Result<std::string> map_result_card_id_row(const sqlite::Statement& row) { return row.text(0); }

Result<JobAttempt> map_job_attempt_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  JobAttempt attempt;
  attempt.job_id = row.text(0);
  attempt.attempt_seq = row.int64(1);
  return row.finish(std::move(attempt));
}

// ---- Reads on the locked connection -------------------------------------------

Result<std::optional<GenerationJob>> read_generation_job(sqlite::Connection& conn, std::string_view job_id) {
  STORE_TRY(st, prepare_bound(conn, std::string(kSelectGenerationJobSql) + "WHERE id = ?1", job_id));
  STORE_TRY(has_row, st.step());
  // Absent means that no such row exists; a failed read travels separately, as the error of the
  // Result.
  if (!has_row) return std::optional<GenerationJob>{};
  STORE_TRY(job, map_generation_job_row(st));
  return std::optional<GenerationJob>(std::move(job));
}

Result<std::optional<ResultCard>> read_result_card(sqlite::Connection& conn, std::string_view result_card_id) {
  // The id must carry the "rc" alias, because the joined batch table has an `id` column too and a
  // bare name would be ambiguous.
  STORE_TRY(st, prepare_bound(conn, std::string(kSelectResultCardSql) + "WHERE rc.id = ?1", result_card_id));
  STORE_TRY(has_row, st.step());
  if (!has_row) return std::optional<ResultCard>{};
  STORE_TRY(card, map_result_card_row(st));
  return std::optional<ResultCard>(std::move(card));
}

// Retry and re-arm raise the attempt on the job and its card together. After a raise from 1 to 2,
// a lookup with attempt 1 finds nothing, which keeps the older run away from the card.
Result<std::optional<std::string>> find_result_card_for_attempt(sqlite::Connection& conn, std::string_view job_id,
                                                                std::int64_t attempt_seq) {
  STORE_TRY(st, prepare_bound(conn, "SELECT id FROM result_cards WHERE job_id = ?1 AND attempt_seq = ?2 LIMIT 1",
                              job_id, attempt_seq));
  STORE_TRY(has_row, st.step());
  if (!has_row) return std::optional<std::string>{};
  STORE_TRY(id, map_result_card_id_row(st));
  return std::optional<std::string>(std::move(id));
}

// ---- Status writes of a run ---------------------------------------------------

namespace {

// The statuses a plain status write may set. "succeeded" and "failed" have
// their own writes (`complete_job`, `mark_job_failed`), which also file the
// history cover or record the error; setting them here would leave a row the
// ledger does not allow.
bool is_plain_run_status(std::string_view status) {
  return status == kJobQueued || status == kJobUploading || status == kJobGenerating;
}

}  // namespace

Result<std::optional<ResultCard>> WorkspaceStore::update_job_status(std::string_view job_id, std::int64_t attempt_seq,
                                                                    std::string_view status,
                                                                    std::optional<std::string_view> task_id) {
  // Checked before the lock is taken, so a refused status touches neither the job nor the card.
  if (!is_plain_run_status(status)) {
    return fail(AppError::validation("不支持的任务状态写入：" + std::string(status)));
  }
  return with_conn([&](sqlite::Connection& conn) -> Result<std::optional<ResultCard>> {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();
    // COALESCE keeps the stored task id when the caller passes none: a write with "t1" followed by
    // one without an id leaves "t1" in place. Error fields are cleared each time, so a running job
    // shows no old failure.
    STORE_TRY(changed, conn.execute("UPDATE generation_jobs SET status = ?3, task_id = COALESCE(?4, task_id), "
                                    "error_code = NULL, error_message = NULL, updated_at = ?5 "
                                    "WHERE id = ?1 AND attempt_seq = ?2",
                                    job_id, attempt_seq, status, task_id, now));
    if (changed == 0) return std::optional<ResultCard>{};  // stale attempt or no such job: rolled back
    STORE_TRY(card_id, find_result_card_for_attempt(conn, job_id, attempt_seq));
    // The card was deleted while the run went on. The job's change is still committed, because the
    // job outlives its card. An absent answer therefore means either an overtaken attempt or a
    // missing card, and the caller cannot tell which.
    if (!card_id) {
      STORE_CHECK(tx.commit());
      return std::optional<ResultCard>{};
    }
    STORE_CHECK(
        conn.execute("UPDATE result_cards SET revision = revision + 1, status = ?3, "
                     "task_id = COALESCE(?4, task_id), error_code = NULL, error_message = NULL, "
                     "updated_at = ?5 WHERE id = ?1 AND attempt_seq = ?2",
                     *card_id, attempt_seq, status, task_id, now));
    // Read back inside the transaction, so the answer carries the raised revision and the task id
    // that COALESCE settled on.
    STORE_TRY(card, read_result_card(conn, *card_id));
    STORE_CHECK(tx.commit());
    return card;
  });
}

// Takes the same path as `update_job_status`: job first, then the card of that attempt, both in
// one transaction. The error code is stored unchecked, and it matters later: together with a
// stored task id, `kErrorNetworkRetryable` lets a retry or re-arm poll the existing task again
// instead of submitting a new one.
Result<std::optional<ResultCard>> WorkspaceStore::mark_job_failed(std::string_view job_id, std::int64_t attempt_seq,
                                                                  std::string_view error_code,
                                                                  std::string_view error_message,
                                                                  std::optional<std::string_view> task_id) {
  return with_conn([&](sqlite::Connection& conn) -> Result<std::optional<ResultCard>> {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();
    // A task id passed here is kept with the failure, and without one the stored id survives.
    // Overwriting it with NULL would make a later retry start a full new run for a task that
    // already exists.
    STORE_TRY(changed, conn.execute("UPDATE generation_jobs SET status = 'failed', error_code = ?3, "
                                    "error_message = ?4, updated_at = ?5, task_id = COALESCE(?6, task_id) "
                                    "WHERE id = ?1 AND attempt_seq = ?2",
                                    job_id, attempt_seq, error_code, error_message, now, task_id));
    // Returning without a commit rolls the transaction back; nothing had been changed by then.
    if (changed == 0) return std::optional<ResultCard>{};
    STORE_TRY(card_id, find_result_card_for_attempt(conn, job_id, attempt_seq));
    // The failure is kept on the job even without a card, so `rearm_retryable_jobs` can still pick
    // up the orphaned job.
    if (!card_id) {
      STORE_CHECK(tx.commit());
      return std::optional<ResultCard>{};
    }
    STORE_CHECK(
        conn.execute("UPDATE result_cards SET revision = revision + 1, status = 'failed', "
                     "error_code = ?3, error_message = ?4, updated_at = ?5, task_id = COALESCE(?6, task_id) "
                     "WHERE id = ?1 AND attempt_seq = ?2",
                     *card_id, attempt_seq, error_code, error_message, now, task_id));
    STORE_TRY(card, read_result_card(conn, *card_id));
    STORE_CHECK(tx.commit());
    return card;
  });
}

// Records that the task request is going out, so it belongs before the request is sent. If the
// program stops with this time set and no task id stored, `recover_interrupted_jobs` warns that
// the task may have been charged; without it, the message says nothing was. The card is not
// touched, so its revision stays.
Result<bool> WorkspaceStore::mark_task_requested(std::string_view job_id, std::int64_t attempt_seq) {
  return with_conn([&](sqlite::Connection& conn) -> Result<bool> {
    const std::int64_t now = unix_now_secs();
    // One statement is atomic by itself, so no transaction is opened. The time is bound once and
    // fills both columns.
    STORE_TRY(changed, conn.execute("UPDATE generation_jobs SET task_requested_at = ?3, updated_at = ?3 "
                                    "WHERE id = ?1 AND attempt_seq = ?2",
                                    job_id, attempt_seq, now));
    // False means that the attempt is no longer the current one or the job does not exist.
    return changed > 0;
  });
}

// Files the cover, then updates the job and the card, all in one transaction: a failure at any
// step leaves no cover without its succeeded job and no succeeded job without its cover.
Result<std::optional<CompletedJob>> WorkspaceStore::complete_job(std::string_view job_id, std::int64_t attempt_seq,
                                                                 std::string_view local_file_path,
                                                                 std::optional<std::string_view> export_warning) {
  return with_conn([&](sqlite::Connection& conn) -> Result<std::optional<CompletedJob>> {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();

    // 2. Only the current attempt completes; anything else files no cover.
    STORE_TRY(job, read_generation_job(conn, job_id));
    // The attempt is compared before anything is written, because the cover is inserted ahead of
    // the guarded job update. Relying on that update's row count alone would come too late to keep
    // an overtaken run from filing a cover.
    if (!job || job->attempt_seq != attempt_seq) return std::optional<CompletedJob>{};

    // 3. The history cover from the job's snapshots.
    CompletedJob done;
    // A reference into `done`, so filling the cover fills the answer itself. It must not be used
    // once `done` has been moved out at the end.
    HistoryCover& cover = done.cover;
    cover.id = new_id("hist_");
    // The values come from the job's own snapshots and not from the project or card, either of
    // which may have been renamed or deleted since the dispatch.
    cover.project_id_snapshot = job->project_id_snapshot;
    cover.project_name_snapshot = job->project_name_snapshot;
    cover.workflow_id = job->workflow_id;
    cover.aspect_ratio = job->aspect_ratio;
    cover.quality_tier = job->quality_tier;
    cover.title_snapshot = job->title_snapshot;
    cover.local_file_path = std::string(local_file_path);
    // Without a warning the field stays absent and is stored as NULL in the cover, the job and the
    // card alike.
    if (export_warning) cover.export_warning = std::string(*export_warning);
    // The same `now` goes into the answer, the cover row and both updates, so all of them agree on
    // the time of completion.
    cover.created_at = now;
    STORE_CHECK(conn.execute(
        "INSERT INTO history_covers (id, project_id_snapshot, project_name_snapshot, workflow_id, aspect_ratio, "
        "quality_tier, title_snapshot, local_file_path, export_warning, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        cover.id, cover.project_id_snapshot, cover.project_name_snapshot, cover.workflow_id, cover.aspect_ratio,
        cover.quality_tier, cover.title_snapshot, cover.local_file_path, cover.export_warning, now));

    // 4. The job.
    STORE_CHECK(
        conn.execute("UPDATE generation_jobs SET status = 'succeeded', history_cover_id = ?3, "
                     "local_file_path = ?4, export_warning = ?5, error_code = NULL, error_message = NULL, "
                     "updated_at = ?6 WHERE id = ?1 AND attempt_seq = ?2",
                     job_id, attempt_seq, cover.id, cover.local_file_path, cover.export_warning, now));

    // 5. The card of that attempt, when it still exists.
    STORE_TRY(card_id, find_result_card_for_attempt(conn, job_id, attempt_seq));
    // Without a card, the cover and the succeeded job are still committed and `done.card` stays
    // empty, so a finished image reaches the history even after its card was deleted.
    if (card_id) {
      STORE_CHECK(
          conn.execute("UPDATE result_cards SET revision = revision + 1, status = 'succeeded', "
                       "history_cover_id = ?3, local_file_path = ?4, export_warning = ?5, "
                       "error_code = NULL, error_message = NULL, updated_at = ?6 "
                       "WHERE id = ?1 AND attempt_seq = ?2",
                       *card_id, attempt_seq, cover.id, cover.local_file_path, cover.export_warning, now));
      // Read after the update, so the returned card shows the new revision, the cover id and the
      // file path.
      STORE_TRY(card, read_result_card(conn, *card_id));
      done.card = std::move(card);
    }

    // 6.
    STORE_CHECK(tx.commit());
    return std::optional<CompletedJob>(std::move(done));
  });
}

// ---- Public reads -------------------------------------------------------------

Result<std::optional<GenerationJob>> WorkspaceStore::get_generation_job(std::string_view job_id) {
  return with_conn([&](sqlite::Connection& conn) { return read_generation_job(conn, job_id); });
}

// Both lookups run under one hold of the lock, so no other call on this store can delete or retry
// the card between finding its id and reading it.
Result<std::optional<ResultCard>> WorkspaceStore::get_result_card_for_attempt(std::string_view job_id,
                                                                              std::int64_t attempt_seq) {
  return with_conn([&](sqlite::Connection& conn) -> Result<std::optional<ResultCard>> {
    STORE_TRY(card_id, find_result_card_for_attempt(conn, job_id, attempt_seq));
    if (!card_id) return std::optional<ResultCard>{};
    return read_result_card(conn, *card_id);
  });
}

Result<ResultCard> WorkspaceStore::get_result_card(std::string_view result_card_id) {
  return with_conn([&](sqlite::Connection& conn) -> Result<ResultCard> {
    STORE_TRY(card, read_result_card(conn, result_card_id));
    // Unlike the optional reads above, a missing card is a NotFound error here, so a caller that
    // gets a value always has a card.
    if (!card) return fail(AppError::not_found(std::string(kResultCardNotFound)));
    return std::move(*card);
  });
}

}  // namespace vantoro
