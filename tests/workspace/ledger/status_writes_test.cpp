// The status writes of a run under the attempt guard, the completion that
// files the history cover, and the revision counter of a card.
#include <gtest/gtest.h>

#include <functional>

#include "ledger_fixture.hpp"

namespace vantoro {
namespace {

using StatusWriteTest = test::LedgerFixture;
using test::LedgerRow;

// The four writes of a run, each answering whether it reported anything.
struct RunWrite {
  // Printed with the failed checks, because one loop runs the same checks for all four writes.
  const char* name;
  // The store is passed at the call, so the table holds no reference to a fixture. An error stays
  // an error; a successful call is reduced to whether it held a value.
  std::function<Result<bool>(WorkspaceStore&, const std::string& job, std::int64_t attempt)> call;
};

// Builds the table by value. The lambdas that use card_answer copy it through [=], because the
// local is gone by the time the test calls them.
std::vector<RunWrite> run_writes() {
  // Folds an optional card into true or false and passes an error on unchanged, so a storage
  // failure cannot pass for an absent answer.
  auto card_answer = [](Result<std::optional<ResultCard>> r) -> Result<bool> {
    if (!r) return fail(r.error());
    return r->has_value();
  };
  return {
      {"uploading", [=](WorkspaceStore& s, const std::string& j,
                        std::int64_t a) { return card_answer(s.update_job_status(j, a, "uploading", std::nullopt)); }},
      {"generating", [=](WorkspaceStore& s, const std::string& j,
                         std::int64_t a) { return card_answer(s.update_job_status(j, a, "generating", "task-late")); }},
      {"failed", [=](WorkspaceStore& s, const std::string& j,
                     std::int64_t a) { return card_answer(s.mark_job_failed(j, a, "TASK_FAILED", "迟到的失败")); }},
      {"complete",
       [](WorkspaceStore& s, const std::string& j, std::int64_t a) -> Result<bool> {
         // A completion answers with another type than the three card writes, so it cannot go
         // through card_answer and repeats the same folding here.
         auto r = s.complete_job(j, a, "/covers/late.png", std::nullopt);
         if (!r) return fail(r.error());
         return r->has_value();
       }},
  };
}

// Failing attempt 1 and retrying raises the job to attempt 2, which makes 1 a stale number for a
// job that still exists. Every write must then answer success without a value, not an error.
TEST_F(StatusWriteTest, StaleAttemptOrUnknownJobWritesNothingAndAnswersAbsent) {
  auto [job, card] = one_job();
  ASSERT_TRUE(store->mark_job_failed(job, 1, "TASK_FAILED", "失败"));
  auto retried = store->retry_result_card(card);
  ASSERT_TRUE(retried) << retried.error().message;
  ASSERT_EQ(retried->job.attempt_seq, 2);

  // Both rows are kept whole, with updated_at and revision, so even a write that only touched the
  // time or the counter would show.
  const auto job_before = job_row(job);
  const auto card_before = card_row(card);
  for (const auto& w : run_writes()) {
    // The first pair has the right job with an old attempt (1 while the row holds 2), the second a
    // job id that has no row.
    for (const auto& [target, attempt] :
         {std::pair{job, std::int64_t{1}}, std::pair{std::string("job_none"), std::int64_t{1}}}) {
      auto answered = w.call(*store, target, attempt);
      // Stops the test on an error, since reading the value of a failed result on the next line
      // would not be valid.
      ASSERT_TRUE(answered) << w.name << ": " << answered.error().message;
      EXPECT_FALSE(*answered) << w.name << " " << target;
      EXPECT_EQ(job_row(job), job_before) << w.name;
      EXPECT_EQ(card_row(card), card_before) << w.name;
      EXPECT_EQ(count("history_covers"), 0) << w.name;
    }
  }
}

// One job goes through seven writes, all under attempt 1. The order matters: each step starts from
// the rows the step before it left, which is how kept task ids and cleared errors become visible.
// The card starts at revision 1 and gains one per write, so the expected counters run from 2 to 8.
TEST_F(StatusWriteTest, RunStepsKeepJobAndCardInStepAndCountRevisions) {
  auto [job, card] = one_job();
  struct Step {
    const char* name;
    std::function<bool()> write;  // true when a card came back
    LedgerRow expected;           // the job's ledger columns (revision is the card's)
  };
  // True needs both a successful call and a card in it, so an error and an absent card both fail
  // the step.
  auto card_back = [](const Result<std::optional<ResultCard>>& r) { return r && r->has_value(); };
  // The cover's id is only known once the last step has run. That step stores it here through its
  // reference capture, and the loop and the checks after it read it.
  std::string hist;
  const Step steps[] = {
      {"uploading",
       [&] { return card_back(store->update_job_status(job, 1, "uploading", std::nullopt)); },
       {"uploading", 1, {}, {}, {}, {}, {}, {}, 2}},
      // A task created whose id could not be written is recorded with the
      // failure.
      {"failed names the task it was given",
       [&] { return card_back(store->mark_job_failed(job, 1, "STORAGE_ERROR", "持久化失败", "task-0")); },
       {"failed", 1, "task-0", {}, {}, {}, "STORAGE_ERROR", "持久化失败", 3}},
      {"generating",
       [&] { return card_back(store->update_job_status(job, 1, "generating", "task-1")); },
       {"generating", 1, "task-1", {}, {}, {}, {}, {}, 4}},
      {"failed keeps task",
       [&] { return card_back(store->mark_job_failed(job, 1, "NETWORK_RETRYABLE", "网络波动")); },
       {"failed", 1, "task-1", {}, {}, {}, "NETWORK_RETRYABLE", "网络波动", 5}},
      {"uploading keeps task, clears error",
       [&] { return card_back(store->update_job_status(job, 1, "uploading", std::nullopt)); },
       {"uploading", 1, "task-1", {}, {}, {}, {}, {}, 6}},
      {"generating replaces task",
       [&] { return card_back(store->update_job_status(job, 1, "generating", "task-2")); },
       {"generating", 1, "task-2", {}, {}, {}, {}, {}, 7}},
      {"complete",
       [&] {
         // The completion carries the filed cover and, separately, an optional card. Both the
         // result and its value are tested before the cover is read.
         auto r = store->complete_job(job, 1, "/data/covers/c.png", "导出失败");
         if (!r || !*r) return false;
         hist = (*r)->cover.id;
         return (*r)->card.has_value();
       },
       {"succeeded", 1, "task-2", "<hist>", "/data/covers/c.png", "导出失败", {}, {}, 8}},
  };
  for (const auto& step : steps) {
    EXPECT_TRUE(step.write()) << step.name;
    LedgerRow expected = step.expected;
    // Only the last step expects a cover id. Its "<hist>" text is swapped for the real id after
    // write() has set hist; in the earlier steps the field is empty and stays so.
    if (expected.history_cover_id) expected.history_cover_id = hist;
    auto j = job_row(job);
    auto c = card_row(card);
    ASSERT_TRUE(j && c);
    // The time of writing can't be foretold, so it is taken from the row just read, which leaves
    // it out of the comparison. Job and card are handled separately because their times may
    // differ.
    expected.updated_at = j->updated_at;
    LedgerRow job_expected = expected;
    // The counter belongs to the card, so a job row reads as 0 here while the card row must show
    // the step's number.
    job_expected.revision = 0;
    EXPECT_EQ(*j, job_expected) << step.name;
    expected.updated_at = c->updated_at;
    EXPECT_EQ(*c, expected) << step.name;
  }

  // The cover is filed once, from the job's snapshots.
  auto covers = store->list_history_covers(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(covers);
  // Two failures and several status changes came before the completion, yet only the completion
  // files a cover.
  ASSERT_EQ(covers->size(), 1u);
  EXPECT_EQ((*covers)[0].id, hist);
  EXPECT_EQ((*covers)[0].project_id_snapshot, project_id);
  EXPECT_EQ((*covers)[0].project_name_snapshot, "测试工程");
  EXPECT_EQ((*covers)[0].aspect_ratio, "3:4");
  EXPECT_EQ((*covers)[0].quality_tier, "2K");
  EXPECT_EQ((*covers)[0].workflow_id, "viral_cover_recreate_v1");
  EXPECT_EQ((*covers)[0].title_snapshot, "Vantoro封面");
  EXPECT_EQ((*covers)[0].export_warning, "导出失败");

  // Moving the card on the canvas is no change of the card's ledger state.
  const NodePositionPatch move{card, "result", 900.5, -30};
  // The span views the single local patch, which has to live until the call returns.
  ASSERT_TRUE(store->save_canvas_layout(project_id, std::nullopt, std::span(&move, 1)));
  EXPECT_EQ(card_row(card)->revision, 8);
  EXPECT_EQ(scalar("SELECT pos_x FROM result_cards WHERE id = '" + card + "'"), "900.500000");
}

// An absent card in the answer does not by itself mean that nothing was written. With the card
// deleted, the attempt still matches, so the job row changes while the answer is empty.
TEST_F(StatusWriteTest, JobWhoseCardIsGoneIsStillWrittenAndCompleted) {
  auto [job, card] = one_job();
  ASSERT_TRUE(store->delete_result_card(card));
  EXPECT_EQ(job_row(job)->status, "queued");  // the job stays in the ledger

  auto up = store->update_job_status(job, 1, "generating", "task-9");
  ASSERT_TRUE(up);
  EXPECT_FALSE(*up);
  EXPECT_EQ(job_row(job)->status, "generating");
  EXPECT_EQ(job_row(job)->task_id, "task-9");

  auto done = store->complete_job(job, 1, "/c.png", std::nullopt);
  // Unlike the status write above, a completion without a card still answers with a value, because
  // there is a cover to report; only its card field is empty.
  ASSERT_TRUE(done && *done);
  EXPECT_FALSE((*done)->card);
  EXPECT_FALSE((*done)->cover.export_warning);
  EXPECT_EQ(job_row(job)->status, "succeeded");
  EXPECT_EQ(job_row(job)->history_cover_id, (*done)->cover.id);
  EXPECT_EQ(count("history_covers"), 1);

  // Deleting a card that is not there is no failure.
  EXPECT_TRUE(store->delete_result_card(card));
}

TEST_F(StatusWriteTest, PlainStatusWriteRefusesFinalStatuses) {
  auto [job, card] = one_job();
  // The first two statuses are reached through complete_job and mark_job_failed instead; "done"
  // and the empty string stand for text that is no status of a run.
  for (const char* status : {"succeeded", "failed", "done", ""}) {
    auto r = store->update_job_status(job, 1, status, "t");
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().kind, AppErrorKind::Validation);
  }
  // Read once after the loop: had one of the four calls written anything, the status or the first
  // revision would differ.
  EXPECT_EQ(job_row(job)->status, "queued");
  EXPECT_EQ(card_row(card)->revision, 1);
}

TEST_F(StatusWriteTest, CardReads) {
  // A missing card is a not-found error, while a missing job below is a success with an empty
  // value. Callers have to test the two differently.
  auto missing = store->get_result_card("res_none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found("结果卡不存在"));
  auto none = store->get_generation_job("job_none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A card whose batch row is gone reads with batch index 1.
  dispatch({"3:4"});
  auto [job, card] = one_job();
  // The dispatch above took batch index 1, so the batch of one_job gets 2. That makes the fallback
  // to 1 below distinguishable from the stored index.
  ASSERT_EQ(store->get_result_card(card)->batch_index, 2);
  exec("PRAGMA foreign_keys = OFF; DELETE FROM generation_batches WHERE batch_index = 2; PRAGMA foreign_keys = ON");
  auto read = store->get_result_card(card);
  // Foreign keys were off during the delete, so the card row outlived its batch. The read must
  // succeed without the batch row.
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->batch_index, 1);

  // A stored value of the wrong type fails the read.
  exec("UPDATE result_cards SET revision = 'x' WHERE id = '" + card + "'");
  auto bad = store->get_result_card(card);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AppErrorKind::Storage);
}

}  // namespace
}  // namespace vantoro
