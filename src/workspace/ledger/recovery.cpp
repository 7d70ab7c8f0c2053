// The writes that change a job's attempt or status from outside a run: the
// user's retry of a failed card, the start-up recovery of jobs that the last
// exit cut off, the re-arm of retryable paid tasks, and deleting a result card
// (its job stays in the ledger).
#include "support/ids.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

using store_detail::prepare_bound;

namespace {

// A task id counts as present when it is neither NULL nor the empty text.
bool has_task_id(const std::optional<std::string>& task_id) { return task_id && !task_id->empty(); }

}  // namespace

Result<RetryOutcome> WorkspaceStore::retry_result_card(std::string_view result_card_id) {
  return with_conn([&](sqlite::Connection& conn) -> Result<RetryOutcome> {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();

    STORE_TRY(card, read_result_card(conn, result_card_id));
    if (!card) return fail(AppError::not_found(std::string(kResultCardNotFound)));
    if (card->status != kJobFailed) return fail(AppError::validation(std::string(kRetryOnlyFailed)));

    STORE_TRY(job, read_generation_job(conn, card->job_id));
    if (!job) return fail(AppError::not_found(std::string(kRetryJobMissing)));
    // The job must have stopped too. A card and job that drifted apart (the
    // card "failed" while its job is still queued, running or done) could
    // otherwise start a second paid run beside the one that holds the job.
    if (job->status != kJobFailed) return fail(AppError::validation(std::string(kRetryOnlyFailed)));

    const std::int64_t new_attempt = job->attempt_seq + 1;
    // The task exists and only fetching or keeping its result failed (the
    // network, or the disk and database on this side): it is asked for again,
    // never paid for again.
    const bool resume =
        (card->error_code == kErrorNetworkRetryable || card->error_code == kErrorStorage) && has_task_id(job->task_id);
    if (resume) {
      STORE_CHECK(
          conn.execute("UPDATE generation_jobs SET attempt_seq = ?3, status = 'generating', "
                       "error_code = NULL, error_message = NULL, updated_at = ?4 "
                       "WHERE id = ?1 AND attempt_seq = ?2",
                       job->id, job->attempt_seq, new_attempt, now));
      STORE_CHECK(
          conn.execute("UPDATE result_cards SET attempt_seq = ?2, revision = revision + 1, "
                       "status = 'generating', error_code = NULL, error_message = NULL, updated_at = ?3 "
                       "WHERE id = ?1",
                       card->id, new_attempt, now));
    } else {
      STORE_CHECK(
          conn.execute("UPDATE generation_jobs SET attempt_seq = ?3, status = 'queued', task_id = NULL, "
                       "task_requested_at = NULL, error_code = NULL, error_message = NULL, updated_at = ?4 "
                       "WHERE id = ?1 AND attempt_seq = ?2",
                       job->id, job->attempt_seq, new_attempt, now));
      STORE_CHECK(
          conn.execute("UPDATE result_cards SET attempt_seq = ?2, revision = revision + 1, "
                       "status = 'queued', task_id = NULL, error_code = NULL, error_message = NULL, "
                       "updated_at = ?3 WHERE id = ?1",
                       card->id, new_attempt, now));
    }

    STORE_TRY(after, read_result_card(conn, card->id));
    if (!after) return fail(AppError::not_found(std::string(kResultCardNotFound)));
    STORE_CHECK(tx.commit());

    RetryOutcome out;
    out.job = std::move(*job);
    out.job.attempt_seq = new_attempt;
    out.job.status = std::string(resume ? kJobGenerating : kJobQueued);
    if (!resume) out.job.task_id.reset();
    out.card = std::move(*after);
    if (resume) out.task_id = out.job.task_id;
    return out;
  });
}

Status WorkspaceStore::recover_interrupted_jobs() {
  return with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Immediate));
    const std::int64_t now = unix_now_secs();
    constexpr std::string_view kActive = "status IN ('queued', 'uploading', 'generating')";
    constexpr std::string_view kNoTask = "(task_id IS NULL OR task_id = '')";
    constexpr std::string_view kHasTask = "(task_id IS NOT NULL AND task_id <> '')";
    const auto jobs_sql = [&](std::string_view task_rule) {
      return "UPDATE generation_jobs SET status = 'failed', error_code = ?1, error_message = ?2, updated_at = ?3 "
             "WHERE " +
             std::string(kActive) + " AND " + std::string(task_rule);
    };
    const auto cards_sql = [&](std::string_view task_rule) {
      return "UPDATE result_cards SET revision = revision + 1, status = 'failed', error_code = ?1, "
             "error_message = ?2, updated_at = ?3 WHERE " +
             std::string(kActive) + " AND " + std::string(task_rule);
    };
    // A job cut off after its task request was sent: the service may have
    // accepted it. Its card of the same attempt first, while the job still
    // reads as it was left.
    constexpr std::string_view kCardOfRequestedJob =
        "EXISTS (SELECT 1 FROM generation_jobs j WHERE j.id = result_cards.job_id "
        "AND j.attempt_seq = result_cards.attempt_seq AND j.task_requested_at IS NOT NULL "
        "AND j.status IN ('queued', 'uploading', 'generating') AND (j.task_id IS NULL OR j.task_id = ''))";
    STORE_CHECK(conn.execute(cards_sql(std::string(kNoTask) + " AND " + std::string(kCardOfRequestedJob)),
                             kErrorInterrupted, kInterruptedAfterRequestMessage, now));
    STORE_CHECK(conn.execute(jobs_sql(std::string(kNoTask) + " AND task_requested_at IS NOT NULL"), kErrorInterrupted,
                             kInterruptedAfterRequestMessage, now));
    STORE_CHECK(conn.execute(jobs_sql(kNoTask), kErrorInterrupted, kInterruptedMessage, now));
    STORE_CHECK(conn.execute(cards_sql(kNoTask), kErrorInterrupted, kInterruptedMessage, now));
    STORE_CHECK(conn.execute(jobs_sql(kHasTask), kErrorNetworkRetryable, kRecoveredRetryableMessage, now));
    STORE_CHECK(conn.execute(cards_sql(kHasTask), kErrorNetworkRetryable, kRecoveredRetryableMessage, now));
    return tx.commit();
  });
}

Result<std::vector<JobWithCard>> WorkspaceStore::rearm_retryable_jobs(bool only_orphans) {
  return with_conn([&](sqlite::Connection& conn) -> Result<std::vector<JobWithCard>> {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Immediate));
    const std::int64_t now = unix_now_secs();

    // All selected before any is changed.
    std::vector<JobAttempt> selected;
    {
      std::string sql =
          "SELECT id, attempt_seq FROM generation_jobs WHERE status = 'failed' AND error_code = ?1 "
          "AND task_id IS NOT NULL AND task_id <> ''";
      if (only_orphans) sql += " AND NOT EXISTS (SELECT 1 FROM result_cards rc WHERE rc.job_id = generation_jobs.id)";
      STORE_TRY(st, prepare_bound(conn, sql, kErrorNetworkRetryable));
      while (true) {
        STORE_TRY(has_row, st.step());
        if (!has_row) break;
        STORE_TRY(key, map_job_attempt_row(st));
        selected.push_back(std::move(key));
      }
    }

    std::vector<JobWithCard> rearmed;
    for (const JobAttempt& key : selected) {
      const std::int64_t new_attempt = key.attempt_seq + 1;
      STORE_TRY(changed, conn.execute("UPDATE generation_jobs SET attempt_seq = ?3, status = 'generating', "
                                      "error_code = NULL, error_message = NULL, updated_at = ?4 "
                                      "WHERE id = ?1 AND attempt_seq = ?2 AND status = 'failed'",
                                      key.job_id, key.attempt_seq, new_attempt, now));
      if (changed == 0) continue;

      std::optional<std::string> card_id;
      {
        STORE_TRY(st, prepare_bound(conn, "SELECT id FROM result_cards WHERE job_id = ?1 LIMIT 1", key.job_id));
        STORE_TRY(has_row, st.step());
        if (has_row) {
          STORE_TRY(id, map_result_card_id_row(st));
          card_id = std::move(id);
        }
      }
      if (card_id) {
        STORE_CHECK(
            conn.execute("UPDATE result_cards SET attempt_seq = ?2, revision = revision + 1, "
                         "status = 'generating', error_code = NULL, error_message = NULL, updated_at = ?3 "
                         "WHERE id = ?1",
                         *card_id, new_attempt, now));
      }

      STORE_TRY(job, read_generation_job(conn, key.job_id));
      if (!job) continue;
      JobWithCard entry;
      entry.job = std::move(*job);
      if (card_id) {
        STORE_TRY(card, read_result_card(conn, *card_id));
        entry.card = std::move(card);
      }
      rearmed.push_back(std::move(entry));
    }

    STORE_CHECK(tx.commit());
    return rearmed;
  });
}

Status WorkspaceStore::delete_result_card(std::string_view result_card_id) {
  return with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_CHECK(conn.execute("DELETE FROM result_cards WHERE id = ?1", result_card_id));
    return {};
  });
}

}  // namespace vantoro
