// Retry of a failed card, start-up recovery of cut-off jobs, and the re-arm of
// retryable paid tasks.
#include <gtest/gtest.h>

#include "ledger_fixture.hpp"

namespace vantoro {
namespace {

using RecoveryTest = test::LedgerFixture;

// These three texts are compared in full with the stored error_message, so a change of wording in
// the store has to be repeated here.
constexpr const char* kInterruptedText = "上次提交任务完成前软件已关闭（未扣积分），点击「重试此尺寸」即可继续";
constexpr const char* kRetryableText = "云端任务已创建，重启后等待恢复查询结果（不重复扣积分）";
// Used when a task request was recorded but no task id was: whether points were charged is
// unknown, so this text must not promise that they were not.
constexpr const char* kMaybeChargedText =
    "任务请求发出后软件已关闭，云端可能已受理并扣除积分；请先到 Kie "
    "账户核对该任务，再决定是否点击「重试此尺寸」（重试会重新提交并扣积分）";

TEST_F(RecoveryTest, StartUpRecoveryClosesCutOffJobsByTheirOwnStatusAndTask) {
  // One cut-off state and what recovery must make of it; the expected values hold for the job row
  // and the card row alike.
  struct Case {
    const char* status;
    const char* task_sql;
    const char* code_sql;
    const char* expected_status;
    std::optional<std::string> expected_code;
    std::optional<std::string> expected_message;
    // How far recovery moves the card's revision: 1 when it closes the job, 0 when it must not
    // touch it.
    int revision_delta;
    bool task_requested = false;  // the job recorded that its task request went out
  };
  // A non-empty task id makes a queued, uploading or generating job NETWORK_RETRYABLE, even when
  // the status is still uploading, as with 'task-2'. NULL or '' makes it INTERRUPTED, and the
  // recorded request then decides only between the two messages. Finished rows keep their own code
  // and message.
  const Case cases[] = {
      {"queued", "NULL", "NULL", "failed", "INTERRUPTED", kInterruptedText, 1},
      {"uploading", "NULL", "NULL", "failed", "INTERRUPTED", kInterruptedText, 1},
      {"queued", "''", "NULL", "failed", "INTERRUPTED", kInterruptedText, 1},
      {"generating", "'task-1'", "NULL", "failed", "NETWORK_RETRYABLE", kRetryableText, 1},
      {"uploading", "'task-2'", "NULL", "failed", "NETWORK_RETRYABLE", kRetryableText, 1},
      {"failed", "'task-3'", "'TASK_FAILED'", "failed", "TASK_FAILED", "msg", 0},
      {"succeeded", "'task-4'", "NULL", "succeeded", std::nullopt, std::nullopt, 0},
      {"Generating", "NULL", "NULL", "Generating", std::nullopt, std::nullopt, 0},  // only the exact texts
      // Cut off after the task request went out, before its answer was read.
      {"uploading", "NULL", "NULL", "failed", "INTERRUPTED", kMaybeChargedText, 1, true},
      {"queued", "''", "NULL", "failed", "INTERRUPTED", kMaybeChargedText, 1, true},
      {"generating", "'task-5'", "NULL", "failed", "NETWORK_RETRYABLE", kRetryableText, 1, true},
      {"failed", "NULL", "'STORAGE_ERROR'", "failed", "STORAGE_ERROR", "msg", 0, true},
  };
  // Job and card ids in the order of cases; the checks below pair them by index.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& c : cases) {
    auto [job, card] = one_job();
    force_state(job, card, c.status, c.task_sql, c.code_sql);
    // Only the job row is marked, yet the card must end up with the same message.
    if (c.task_requested) exec("UPDATE generation_jobs SET task_requested_at = 7 WHERE id = '" + job + "'");
    // Attempt 3 instead of the usual 1 shows that recovery keeps the number; only a retry or
    // re-arm raises it.
    exec("UPDATE generation_jobs SET attempt_seq = 3 WHERE id = '" + job + "'");
    exec("UPDATE result_cards SET attempt_seq = 3 WHERE id = '" + card + "'");
    rows.emplace_back(job, card);
  }
  // One call handles all the rows together, so no case may leak into another.
  ASSERT_TRUE(store->recover_interrupted_jobs());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    for (const auto& row : {job_row(rows[i].first), card_row(rows[i].second)}) {
      ASSERT_TRUE(row);
      EXPECT_EQ(row->status, c.expected_status) << c.status << " " << c.task_sql;
      EXPECT_EQ(row->error_code, c.expected_code) << c.status << " " << c.task_sql;
      EXPECT_EQ(row->error_message, c.expected_message) << c.status << " " << c.task_sql;
      EXPECT_EQ(row->attempt_seq, 3);
    }
    // The card has revision 1 from dispatch and the raw updates above do not move it, so a closed
    // job gives 2 and an untouched one 1.
    EXPECT_EQ(card_row(rows[i].second)->revision, 1 + c.revision_delta) << c.status;
  }
  // Task ids stay as they were.
  EXPECT_EQ(job_row(rows[3].first)->task_id, "task-1");
  // The empty task id is kept as '' and not turned into NULL.
  EXPECT_EQ(job_row(rows[2].first)->task_id, "");
}

// The record of a sent task request belongs to its attempt: the retry's new
// run, cut off before it sends anything, is told that nothing was charged.
TEST_F(RecoveryTest, RetryForgetsTheTaskRequestOfTheAttemptBefore) {
  auto [job, card] = one_job();
  // The result holds true when the attempt matched and the request was recorded.
  ASSERT_EQ(store->mark_task_requested(job, 1), true);
  ASSERT_EQ(store->mark_task_requested(job, 2), false);  // not this job's attempt
  ASSERT_TRUE(store->recover_interrupted_jobs());
  EXPECT_EQ(card_row(card)->error_message, kMaybeChargedText);
  // No task id is known, so the retry starts attempt 2 as a new run, and the record of attempt 1
  // must go with it.
  ASSERT_TRUE(store->retry_result_card(card));
  ASSERT_TRUE(store->update_job_status(job, 2, "uploading", std::nullopt));
  ASSERT_TRUE(store->recover_interrupted_jobs());
  // Had the record of attempt 1 survived the retry, this would be the message about a possible
  // charge.
  EXPECT_EQ(job_row(job)->error_message, kInterruptedText);
  EXPECT_EQ(card_row(card)->error_message, kInterruptedText);
}

TEST_F(RecoveryTest, RetryDecidesByCardStatusErrorCodeAndJobTask) {
  // The card's and the job's status are set apart, so a case can describe two rows that no longer
  // agree.
  struct Case {
    const char* name;
    const char* card_status;
    const char* job_status;
    const char* task_sql;
    const char* code_sql;
    bool delete_job;
    // When set, the retry must fail with this error and the expected values after it are not used.
    std::optional<AppError> error;
    const char* expected_status;  // on success
    std::optional<std::string> expected_task;
  };
  const AppError only_failed = AppError::validation("仅失败状态的结果卡可执行重试（当前任务正在处理或已完成）");
  // A retry needs both the card and the job to be failed. It resumes only for NETWORK_RETRYABLE or
  // STORAGE_ERROR with a non-empty task id: the job goes to generating and keeps that id.
  // Otherwise it goes to queued with the task id cleared, so TASK_FAILED with 'task-2' starts over
  // and expects no task.
  const Case cases[] = {
      {"retryable with task resumes",
       "failed",
       "failed",
       "'task-1'",
       "'NETWORK_RETRYABLE'",
       false,
       {},
       "generating",
       "task-1"},
      {"retryable with empty task restarts",
       "failed",
       "failed",
       "''",
       "'NETWORK_RETRYABLE'",
       false,
       {},
       "queued",
       std::nullopt},
      {"interrupted restarts", "failed", "failed", "NULL", "'INTERRUPTED'", false, {}, "queued", std::nullopt},
      // A failure of the disk or the database after the task existed: the
      // task is asked for again, not paid for again.
      {"storage failure with task resumes",
       "failed",
       "failed",
       "'task-3'",
       "'STORAGE_ERROR'",
       false,
       {},
       "generating",
       "task-3"},
      {"storage failure before any task restarts",
       "failed",
       "failed",
       "NULL",
       "'STORAGE_ERROR'",
       false,
       {},
       "queued",
       std::nullopt},
      {"other failure with task restarts",
       "failed",
       "failed",
       "'task-2'",
       "'TASK_FAILED'",
       false,
       {},
       "queued",
       std::nullopt},
      {"queued card", "queued", "queued", "NULL", "NULL", false, only_failed, nullptr, std::nullopt},
      {"uploading card", "uploading", "uploading", "NULL", "NULL", false, only_failed, nullptr, std::nullopt},
      {"generating card", "generating", "generating", "'t'", "NULL", false, only_failed, nullptr, std::nullopt},
      {"succeeded card", "succeeded", "succeeded", "'t'", "NULL", false, only_failed, nullptr, std::nullopt},
      // A card and job that drifted apart never start a second run.
      {"failed card, generating job", "failed", "generating", "'t'", "'NETWORK_RETRYABLE'", false, only_failed, nullptr,
       std::nullopt},
      {"failed card, succeeded job", "failed", "succeeded", "'t'", "'TASK_FAILED'", false, only_failed, nullptr,
       std::nullopt},
      {"failed card, queued job", "failed", "queued", "NULL", "'TASK_FAILED'", false, only_failed, nullptr,
       std::nullopt},
      {"job missing", "failed", "failed", "NULL", "'TASK_FAILED'", true,
       AppError::not_found("未找到关联的生图任务记录"), nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [job, card] = one_job();
    force_state(job, card, c.card_status, c.task_sql, c.code_sql);
    // force_state gave both rows the card's status; this second write makes the job differ where
    // the case asks for it.
    exec("UPDATE generation_jobs SET status = '" + std::string(c.job_status) + "' WHERE id = '" + job + "'");
    if (c.delete_job) exec("DELETE FROM generation_jobs WHERE id = '" + job + "'");
    // Taken after the delete, so for the missing job this is nullopt, and the comparison below
    // also shows that no row was created.
    const auto job_before = job_row(job);
    const auto card_before = card_row(card);

    auto r = store->retry_result_card(card);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
      // The whole row is compared, updated_at included, so a refused retry may not write even a
      // new time.
      EXPECT_EQ(job_row(job), job_before) << c.name;
      EXPECT_EQ(card_row(card), card_before) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->task_id, c.expected_task) << c.name;
    // Job and card both go from attempt 1 to 2, whether the task is resumed or started anew.
    EXPECT_EQ(r->job.attempt_seq, 2) << c.name;
    EXPECT_EQ(r->job.status, c.expected_status) << c.name;
    EXPECT_EQ(r->job.task_id, c.expected_task) << c.name;
    EXPECT_EQ(r->card.attempt_seq, 2) << c.name;
    // Up by one from dispatch: the status, attempt, task and error changes reach the card as a
    // single revision.
    EXPECT_EQ(r->card.revision, 2) << c.name;
    EXPECT_EQ(r->card.status, c.expected_status) << c.name;
    EXPECT_EQ(r->card.task_id, c.expected_task) << c.name;
    EXPECT_FALSE(r->card.error_code || r->card.error_message) << c.name;
    // Read from the table, because the returned objects alone would not prove that the change was
    // stored.
    auto j = job_row(job);
    EXPECT_EQ(j->status, c.expected_status) << c.name;
    EXPECT_EQ(j->attempt_seq, 2) << c.name;
    EXPECT_EQ(j->task_id, c.expected_task) << c.name;
    EXPECT_FALSE(j->error_code || j->error_message) << c.name;
    // A second retry right after is refused: the card is no longer failed.
    auto again = store->retry_result_card(card);
    // Guards against a double click: the first retry left the card queued or generating, so a
    // second run cannot start.
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error(), only_failed);
  }
  auto unknown = store->retry_result_card("res_none");
  ASSERT_FALSE(unknown);
  // A missing card and a missing job are both not-found errors, but with different texts.
  EXPECT_EQ(unknown.error(), AppError::not_found("结果卡不存在"));
}

TEST_F(RecoveryTest, RetryAlignsCardAttemptWithTheJob) {
  auto [job, card] = one_job();
  force_state(job, card, "failed", "'task-1'", "'NETWORK_RETRYABLE'");
  // The job is now at attempt 4 while its card is still at 1.
  exec("UPDATE generation_jobs SET attempt_seq = 4 WHERE id = '" + job + "'");
  auto r = store->retry_result_card(card);
  ASSERT_TRUE(r) << r.error().message;
  // The new number is the job's 4 plus 1, not the card's 1 plus 1; both rows then carry 5, and
  // later writes must name it.
  EXPECT_EQ(r->card.attempt_seq, 5);
  EXPECT_EQ(job_row(job)->attempt_seq, 5);
  // The older attempt's poller can no longer write.
  auto stale = store->complete_job(job, 4, "/c.png", std::nullopt);
  // A write from an old attempt is no error: the call succeeds and holds no value, so an outdated
  // poller can just stop.
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  auto current = store->update_job_status(job, 5, "generating", std::nullopt);
  ASSERT_TRUE(current && *current);
}

TEST_F(RecoveryTest, RearmPicksFailedRetryableJobsWithTaskAndGuardsTheirAttempt) {
  // Five jobs, of which two qualify. The other three each break one condition: the error code, a
  // non-empty task id, or the failed status.
  auto [with_card, card_a] = one_job();
  force_state(with_card, card_a, "failed", "'task-a'", "'NETWORK_RETRYABLE'");
  exec("UPDATE result_cards SET attempt_seq = 7 WHERE id = '" + card_a + "'");  // drifted card attempt
  auto [orphan, card_b] = one_job();
  force_state(orphan, card_b, "failed", "'task-b'", "'NETWORK_RETRYABLE'");
  // Deleting the card leaves the job behind, which makes it the orphan the first re-arm looks for.
  ASSERT_TRUE(store->delete_result_card(card_b));
  auto [other_code, card_c] = one_job();
  force_state(other_code, card_c, "failed", "'task-c'", "'TASK_FAILED'");
  auto [no_task, card_d] = one_job();
  force_state(no_task, card_d, "failed", "''", "'NETWORK_RETRYABLE'");
  auto [running, card_e] = one_job();
  force_state(running, card_e, "generating", "'task-e'", "'NETWORK_RETRYABLE'");

  // with_card meets the other conditions too, but true asks only for jobs without a card, so it
  // must stay failed here.
  auto orphans = store->rearm_retryable_jobs(true);
  ASSERT_TRUE(orphans) << orphans.error().message;
  ASSERT_EQ(orphans->size(), 1u);
  EXPECT_EQ((*orphans)[0].job.id, orphan);
  EXPECT_EQ((*orphans)[0].job.attempt_seq, 2);
  EXPECT_EQ((*orphans)[0].job.status, "generating");
  EXPECT_EQ((*orphans)[0].job.task_id, "task-b");
  EXPECT_FALSE((*orphans)[0].card);

  auto all = store->rearm_retryable_jobs(false);
  ASSERT_TRUE(all) << all.error().message;
  // The orphan is already generating after the first call, so with_card is the only one left to
  // pick.
  ASSERT_EQ(all->size(), 1u);
  const auto& entry = (*all)[0];
  EXPECT_EQ(entry.job.id, with_card);
  EXPECT_EQ(entry.job.attempt_seq, 2);
  ASSERT_TRUE(entry.card);
  // The job's attempt goes from 1 to 2 and the card takes that number, although its own had
  // drifted to 7.
  EXPECT_EQ(entry.card->attempt_seq, 2);
  EXPECT_EQ(entry.card->status, "generating");
  EXPECT_EQ(entry.card->revision, 2);
  EXPECT_FALSE(entry.card->error_code || entry.card->error_message);
  EXPECT_EQ(entry.card->task_id, "task-a");
  EXPECT_FALSE(job_row(with_card)->error_code);

  // An unchanged attempt shows that neither re-arm touched these jobs.
  for (const auto& untouched : {other_code, no_task, running}) EXPECT_EQ(job_row(untouched)->attempt_seq, 1);
  // Nothing new the second time: the re-armed jobs are generating.
  auto again = store->rearm_retryable_jobs(false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // The attempt before the re-arm is stale now.
  auto stale = store->mark_job_failed(with_card, 1, "NETWORK_RETRYABLE", "旧轮询");
  // The job is at attempt 2, so a failure reported for attempt 1 is turned down with false and the
  // resumed run stays generating.
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  EXPECT_EQ(job_row(with_card)->status, "generating");
}

}  // namespace
}  // namespace vantoro
