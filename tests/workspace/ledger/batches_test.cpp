// Dispatching a generator card: the batch, one job and one card per ratio,
// their placement on the canvas, and the title that job and card keep.
#include <gtest/gtest.h>

#include "ledger_fixture.hpp"
#include "support/ids.hpp"

namespace vantoro {
namespace {

using test::LedgerFixture;

TEST(DefaultTitleSnapshot, FollowsTitleModeMainTitleAndTemplateTitle) {
  // In clean_base mode the main title is ignored: a template title that is not blank gets a suffix
  // with its own blanks kept, and otherwise a fixed text is used. In other modes the trimmed main
  // title wins, then the template title exactly as it is. An empty template title gives an empty
  // result, while an absent one gives the fallback name.
  struct Case {
    const char* title_mode;
    const char* main_title;
    std::optional<std::string> template_title;
    const char* expected;
  };
  const Case cases[] = {
      {"clean_base", "主标题", std::nullopt, "无字纯净封面底图"},
      {"clean_base", "", std::string("   "), "无字纯净封面底图"},
      {"clean_base", "", std::string(" 夏日 "), " 夏日 _无字底图"},
      {"ai_headline", " 爆款\u3000", std::string("模板"), "爆款"},
      {"ai_headline", "  ", std::string(""), ""},
      {"ai_headline", "", std::string(" 模板 "), " 模板 "},
      {"ai_headline", "\u3000", std::nullopt, "Vantoro封面"},
      {"Clean_base", "标题", std::string("模板"), "标题"},  // the mode is matched exactly
  };
  for (const auto& c : cases) {
    // Starts from the defaults so that only the three fields under test differ between rows.
    GeneratorCardParams p = default_generator_card_params();
    p.title_mode = c.title_mode;
    p.main_title = c.main_title;
    p.ref_template_title = c.template_title;
    EXPECT_EQ(default_title_snapshot(p), c.expected) << c.title_mode << " / " << c.main_title;
  }
}

using BatchTest = LedgerFixture;

TEST_F(BatchTest, FirstDispatchWritesLinkedRowsInARowBesideTheCard) {
  // Taken before the dispatch as a lower bound for the project's update time. Times are whole
  // seconds, so the later check has to allow equality.
  const std::int64_t before = unix_now_secs();
  GeneratorCardParams params = default_generator_card_params();
  params.main_title = " 标题 ";
  auto b = dispatch({"3:4", "16:9", "9:16"}, {}, params);
  // Fatal, because the loop below indexes three jobs.
  ASSERT_EQ(b.jobs.size(), 3u);

  EXPECT_EQ(b.batch.batch_index, 1);
  EXPECT_EQ(b.batch.project_id, project_id);
  EXPECT_EQ(b.batch.generator_card_id, card_id);
  EXPECT_EQ(count("generation_batches"), 1);
  EXPECT_EQ(count("generation_jobs"), 3);
  EXPECT_EQ(count("result_cards"), 3);

  // Cards are 312 apart whatever their ratio: 576, 888, 1200.
  const double xs[] = {576, 888, 1200};
  const std::string ratios[] = {"3:4", "16:9", "9:16"};
  // The count above showed a single batch, so this query needs no filter. Each job must carry the
  // same text as its batch.
  const std::string batch_params = scalar("SELECT params_snapshot_json FROM generation_batches");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& job = b.jobs[i].job;
    const auto& card = *b.jobs[i].card;
    EXPECT_EQ(job.aspect_ratio, ratios[i]);
    EXPECT_EQ(card.aspect_ratio, ratios[i]);
    // Job and card point at each other, and the card also names its batch.
    EXPECT_EQ(job.result_card_id, card.id);
    EXPECT_EQ(card.job_id, job.id);
    EXPECT_EQ(card.batch_id, b.batch.id);
    EXPECT_EQ(card.batch_index, 1);
    EXPECT_DOUBLE_EQ(card.pos_x, xs[i]);
    EXPECT_DOUBLE_EQ(card.pos_y, 50);
    EXPECT_EQ(job.title_snapshot, "标题");
    EXPECT_EQ(card.title_snapshot, "标题");
    EXPECT_EQ(job.project_name_snapshot, "测试工程");
    // The answer is what was stored.
    auto stored_card = store->get_result_card(card.id);
    ASSERT_TRUE(stored_card);
    EXPECT_EQ(*stored_card, card);
    auto stored_job = store->get_generation_job(job.id);
    // The first test covers the call itself, the second whether a row was found.
    ASSERT_TRUE(stored_job && *stored_job);
    EXPECT_EQ(**stored_job, job);
    EXPECT_EQ(scalar("SELECT params_snapshot_json FROM generation_jobs WHERE id = '" + job.id + "'"), batch_params);
    auto row = job_row(job.id);
    EXPECT_EQ(row->status, "queued");
    // A new job starts on attempt 1, with no task, error or history cover attached yet.
    EXPECT_EQ(row->attempt_seq, 1);
    EXPECT_FALSE(row->task_id || row->error_code || row->history_cover_id);
  }
  EXPECT_GE(std::stoll(scalar("SELECT updated_at FROM projects WHERE id = '" + project_id + "'")), before);
}

TEST_F(BatchTest, LaterDispatchStartsBelowEarlierCardsAndIsPushedClear) {
  // This card starts at y = 50 and is 636 high; the next row keeps a gap of 48 below it, hence
  // 734.
  auto first = dispatch({"9:16"});
  ASSERT_EQ(first.jobs.size(), 1u);
  // 50 + 636 + 48.
  auto second = dispatch({"3:4"});
  ASSERT_EQ(second.jobs.size(), 1u);
  EXPECT_EQ(second.batch.batch_index, 2);
  EXPECT_DOUBLE_EQ(second.jobs[0].card->pos_y, 734);
  // A new row begins again at the first column, not to the right of the earlier cards.
  EXPECT_DOUBLE_EQ(second.jobs[0].card->pos_x, 576);

  // Something in the way: a generator card at (600, 1300), 710 high. The row is
  // pushed down from 734 + 516 + 48 = 1298 in steps of 48 until it keeps 24
  // clear: 1298 + 48k ≥ 1300 + 710 + 24 → k = 16 → 2066.
  add_generator_card(600, 1300);
  // Two ratios show that the row moves as a whole: both cards land on the same y.
  auto third = dispatch({"3:4", "4:3"});
  ASSERT_EQ(third.jobs.size(), 2u);
  EXPECT_EQ(third.batch.batch_index, 3);
  EXPECT_DOUBLE_EQ(third.jobs[0].card->pos_y, 2066);
  EXPECT_DOUBLE_EQ(third.jobs[1].card->pos_y, 2066);
  EXPECT_DOUBLE_EQ(third.jobs[1].card->pos_x, 888);

  // Another generator card counts its batches on its own.
  const std::string other = add_generator_card(3000, 50);
  EXPECT_EQ(dispatch({"3:4"}, other).batch.batch_index, 1);
}

TEST_F(BatchTest, RepeatedRatioGivesTwoJobsSideBySide) {
  // Ratios are not merged, so asking twice for the same one gives two separate jobs, 312 apart
  // like any neighbours.
  auto b = dispatch({"3:4", "3:4"});
  ASSERT_EQ(b.jobs.size(), 2u);
  EXPECT_NE(b.jobs[0].job.id, b.jobs[1].job.id);
  EXPECT_DOUBLE_EQ(b.jobs[0].card->pos_x, 576);
  EXPECT_DOUBLE_EQ(b.jobs[1].card->pos_x, 888);
}

TEST_F(BatchTest, RefusedDispatchWritesNothing) {
  // Read before the refused calls and compared at the end, so a refusal that still touched the
  // project's time would show.
  const std::string updated = scalar("SELECT updated_at FROM projects WHERE id = '" + project_id + "'");
  const auto params = default_generator_card_params();
  // The ratio list is valid here, so the unknown card is the only reason to refuse.
  auto unknown = store->create_generation_batch("gen_missing", "w", false, "2K", "m", "2K", "p", params,
                                                std::vector<std::string>{"3:4"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::not_found("生成器卡不存在"));
  // The reverse case: the card exists but no ratio is requested. The counts below cover both
  // refusals together.
  auto empty =
      store->create_generation_batch(card_id, "w", false, "2K", "m", "2K", "p", params, std::vector<std::string>{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, AppErrorKind::Validation);
  EXPECT_EQ(count("generation_batches"), 0);
  EXPECT_EQ(count("generation_jobs"), 0);
  EXPECT_EQ(count("result_cards"), 0);
  EXPECT_EQ(scalar("SELECT updated_at FROM projects WHERE id = '" + project_id + "'"), updated);
}

TEST_F(BatchTest, DamagedSnapshotsReadAsDefaultsAndMissingProjectHasFallbackName) {
  // With foreign keys off, the project can go while its generator card stays, so the dispatch
  // still has a card to work from.
  exec("PRAGMA foreign_keys = OFF; DELETE FROM projects WHERE id = '" + project_id + "'");
  GeneratorCardParams params = default_generator_card_params();
  // Differs from the default, so reading defaults later proves that the damaged text was replaced
  // and not the original returned.
  params.main_title = "不是默认";
  auto b = dispatch({"3:4"}, {}, params);
  ASSERT_EQ(b.jobs.size(), 1u);
  EXPECT_EQ(b.jobs[0].job.project_name_snapshot, "默认爆款封面画布");
  EXPECT_EQ(scalar("SELECT project_name_snapshot FROM generation_jobs"), "默认爆款封面画布");

  // The JSON lacks its closing brace, so no field can be taken from it. The job is still returned,
  // with default parameters in place of the damaged ones.
  exec("UPDATE generation_jobs SET params_snapshot_json = '{\"mainTitle\": 5'");
  exec("UPDATE generation_batches SET params_snapshot_json = 'not json'");
  auto job = store->get_generation_job(b.jobs[0].job.id);
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->params_snapshot, default_generator_card_params());

  // Taken only once the store call above has finished, then held to the end because the statement
  // below uses this connection.
  auto g = store->lock_conn();
  ASSERT_TRUE(g);
  auto st = g->conn().prepare(std::string(kSelectGenerationBatchSql));
  // Steps onto the only batch row. The mapper reads the current row, so this has to come before
  // it, and a failed prepare stops the expression before step is called.
  ASSERT_TRUE(st && *st->step());
  auto batch = map_generation_batch_row(*st);
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->params_snapshot, default_generator_card_params());
  // Only the parameters fall back to defaults; the other columns are read as stored.
  EXPECT_EQ(batch->id, b.batch.id);
  EXPECT_TRUE(batch->requires_persona);
}

}  // namespace
}  // namespace vantoro
