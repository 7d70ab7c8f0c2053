// Jobs end to end against the fake Kie service, with the real store, HTTP
// client and allow-list.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "kie/run_records.hpp"
#include "run_harness.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro::testing {
namespace {

using fake_kie::FakeResponse;
using fake_kie::kCreateTaskPath;
using fake_kie::kRecordInfoPath;
using fake_kie::kUploadPath;

// Reads the job behind a card. There are two ways to find none, a failed read and an absent row;
// both are recorded as a test failure and give an empty job, so the caller goes on without
// dereferencing nothing.
GenerationJob job_of(PipelineHarness& h, const ResultCard& card) {
  auto job = h.store().get_generation_job(card.job_id);
  EXPECT_TRUE(job && job->has_value());
  return job && job->has_value() ? **job : GenerationJob{};
}

// Counts by path prefix, since each task has a result path of its own, such as
// /results/task_1.png. Failed attempts are requests too and are counted.
std::size_t download_count(PipelineHarness& h) {
  std::size_t n = 0;
  for (const auto& r : h.fake().requests())
    if (r.path.starts_with("/results/")) ++n;
  return n;
}

// Follows one batch of four jobs from the dispatch to the stored covers, then checks what the
// service saw, what lies on disk and which events were sent, in that order.
TEST(PipelineRuns, FourRatiosShareOneUploadAndEachStoreACover) {
  PipelineHarness h;
  h.fake().set_pending_polls(2);
  const std::vector<std::string> ratios = {"3:4", "4:3", "16:9", "9:16"};
  auto params = h.params("四个尺寸", ratios);
  auto answer = h.dispatch(h.create_card(params), params);
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(answer->result_cards.size(), 4u);
  // The answer must keep the order of the ratios asked for, and it shows the cards as they were
  // before any run changed them.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(answer->result_cards[i].aspect_ratio, ratios[i]);
    EXPECT_EQ(answer->result_cards[i].status, kJobQueued);
  }
  for (const auto& card : answer->result_cards) {
    auto last = h.wait_final(card.id);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, kJobSucceeded) << last->error_message.value_or("");
  }
  // The events are read only after the runs have ended, because a cover is announced after its
  // card's last event and could otherwise still be on its way.
  ASSERT_TRUE(h.wait_idle());

  // All four jobs use the same reference image, so a single upload has to serve them, while each
  // job still creates a task of its own.
  EXPECT_EQ(h.requests_to(kUploadPath).size(), 1u);
  const auto creates = h.requests_to(kCreateTaskPath);
  ASSERT_EQ(creates.size(), 4u);
  for (const auto& r : creates) EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kTestApiKey));
  std::size_t downloads = 0;
  for (const auto& r : h.fake().requests()) {
    if (!r.path.starts_with("/results/")) continue;
    ++downloads;
    EXPECT_FALSE(r.header("Authorization").has_value()) << "the download must not carry the key";
  }
  EXPECT_EQ(downloads, 4u);
  EXPECT_EQ(h.files_in(h.store().covers_dir()), 4u);

  // Per card: uploading, generating, succeeded, each one revision higher, and
  // its history cover announced after its last card event.
  const auto events = h.events().events();
  for (const auto& card : answer->result_cards) {
    std::vector<std::string> statuses;
    // Starts from the revision in the dispatch answer. With revision 1 there, the three events
    // must carry 2, 3 and 4; a skipped or repeated revision fails at the event where it occurs.
    std::int64_t revision = card.revision;
    std::size_t last_card_event = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      // The list mixes the events of all four jobs with the cover announcements; get_if gives null
      // for another event type, and the id picks out this card's own.
      if (const auto* c = std::get_if<ResultCard>(&events[i]); c && c->id == card.id) {
        statuses.push_back(c->status);
        EXPECT_EQ(c->revision, revision + 1);
        revision = c->revision;
        last_card_event = i;
      }
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"uploading", "generating", "succeeded"}));
    const auto final_card = h.store().get_result_card(card.id);
    ASSERT_TRUE(final_card);
    std::size_t covers_after = 0;
    // Starts behind the card's last event, so a cover announced too early is not counted and the
    // expected count of one fails.
    for (std::size_t i = last_card_event + 1; i < events.size(); ++i) {
      const auto* p = std::get_if<HistoryCoverAddedPayload>(&events[i]);
      if (p && p->cover.id == final_card->history_cover_id) {
        ++covers_after;
        EXPECT_TRUE(p->result_card_present);
        EXPECT_EQ(p->cover.local_file_path, final_card->local_file_path);
      }
    }
    EXPECT_EQ(covers_after, 1u);
  }
  EXPECT_EQ(h.events().covers().size(), 4u);
}

// Five failed polls in a row end the attempt but not the task. The retry must go on with the same
// task, which the counts at the end show: one create and one upload over both attempts.
TEST(PipelineRuns, PollFailuresLeaveTheTaskForAFreeRetry) {
  PipelineHarness h;
  // Scripted before the dispatch, as the run begins to poll by itself. The check for exactly five
  // requests further down shows that the fifth failure is the one that ends the polling.
  for (int i = 0; i < 5; ++i) h.fake().script(kRecordInfoPath, FakeResponse::json("busy", 503));
  const ResultCard queued = h.dispatch_one();
  auto failed = h.wait_final(queued.id);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, kJobFailed);
  EXPECT_EQ(failed->error_code, "NETWORK_RETRYABLE");
  EXPECT_EQ(failed->error_message,
            "网络波动导致轮询中断（Kie 轮询服务繁忙（HTTP 503））；点击「重试此尺寸」将继续查询原任务，不会重复扣积分");
  ASSERT_TRUE(failed->task_id);
  // Copied now, to be compared with the card after the retry and again at the end.
  const std::string task_id = *failed->task_id;
  EXPECT_EQ(h.requests_to(kRecordInfoPath).size(), 5u);
  ASSERT_TRUE(h.wait_idle());

  auto retried = h.orch().retry_result_card(queued.id);
  ASSERT_TRUE(retried) << retried.error().message;
  // The card goes straight to generating and not to queued, because its task exists and nothing
  // has to be uploaded or created. The attempt number still rises, which sets this run apart from
  // the first.
  EXPECT_EQ(retried->status, kJobGenerating);
  EXPECT_EQ(retried->attempt_seq, 2);
  EXPECT_EQ(retried->task_id, task_id);

  auto done = h.wait_final(queued.id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kJobSucceeded);
  EXPECT_EQ(done->attempt_seq, 2);
  EXPECT_EQ(done->task_id, task_id);
  EXPECT_EQ(h.requests_to(kCreateTaskPath).size(), 1u);
  EXPECT_EQ(h.requests_to(kUploadPath).size(), 1u);
}

// Only failures in a row count towards the limit of five. Each round gives four failures and then
// a pending answer, which starts the count again; without that, the sixth request would be the
// fifth failure and end the job.
TEST(PipelineRuns, FourFailuresThenPendingResetTheCount) {
  PipelineHarness h;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) h.fake().script(kRecordInfoPath, FakeResponse::json("busy", 502));
    h.fake().script(kRecordInfoPath, FakeResponse::task_pending());
  }
  const ResultCard queued = h.dispatch_one();
  auto done = h.wait_final(queued.id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kJobSucceeded) << done->error_message.value_or("");
  // Two rounds of 4 + 1 scripted answers make ten requests, and the eleventh finds the task done.
  EXPECT_EQ(h.requests_to(kRecordInfoPath).size(), 11u);
}

TEST(PipelineRuns, PollLimitEndsRetryableWithTheTaskKept) {
  HarnessOptions options;
  // The test has to run through the entire poll limit, so the pause between polls is kept as short
  // as possible.
  options.poll_interval = std::chrono::milliseconds(1);
  PipelineHarness h(options);
  // Far more pending answers than the orchestrator will ask for, so that the limit ends the run
  // and not the task.
  h.fake().set_pending_polls(1'000'000);
  const ResultCard queued = h.dispatch_one();
  auto failed = h.wait_final(queued.id);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error_code, "NETWORK_RETRYABLE");
  EXPECT_EQ(failed->error_message, std::string(kPollTimeoutMessage));
  // The task id must outlive the timeout, since a later retry needs it to go on with the task
  // already created.
  EXPECT_TRUE(failed->task_id);
  EXPECT_EQ(h.requests_to(kRecordInfoPath).size(), GenerationOrchestrator::kMaxPolls);
  EXPECT_EQ(download_count(h), 0u);
}

// How the task query's final answers and the download's failures end a job.
TEST(PipelineRuns, FinalAnswersMapToTheJobsCode) {
  struct Case {
    std::string name;
    // Runs on the case's own fake service before the job is dispatched, so the answers are in
    // place for the first request.
    std::function<void(fake_kie::FakeKieServer&)> script;
    std::string code;
    std::string message;
  };
  const std::string png = fake_kie::make_png(64, 64);
  // The rows cover the task query, the download, the content of the result, the creation and the
  // upload. A failure code of the service passes through as it is ("E42"), except where the text
  // tells of a content filter. Failed downloads end as NETWORK_RETRYABLE because a paid result
  // exists, whereas a failed creation ends as NETWORK_ERROR. The size limit is 25 * 1024 * 1024 =
  // 26,214,400 bytes, so the row with 26,214,401 is the smallest result that is refused.
  const std::vector<Case> cases = {
      {"service failure", [](auto& f) { f.script(kRecordInfoPath, FakeResponse::task_failed("E42", "model crashed")); },
       "E42", "生图失败：model crashed"},
      {"content filter",
       [](auto& f) { f.script(kRecordInfoPath, FakeResponse::task_failed("400", "blocked by NSFW filter")); },
       "CONTENT_FILTERED", "图片或标题触发模型安全风控拦截，请微调措辞或更换照片重试"},
      {"query answered 404",
       [](auto& f) { f.script(kRecordInfoPath, FakeResponse::envelope(404, "no such task", nullptr)); }, "KIE_404",
       "查询任务失败（404）：no such task"},
      {"key refused while polling",
       [](auto& f) { f.script(kRecordInfoPath, FakeResponse::envelope(401, "bad key", nullptr, 401)); },
       "API_KEY_MISSING", "Kie API Key 鉴权失效，请核对 Key 后重试"},
      {"three failed downloads",
       [](auto& f) {
         // Three failures use up the attempts of one run. The path is known in advance because the
         // first task of a new fake service is task_1.
         for (int i = 0; i < 3; ++i) f.script("/results/task_1.png", FakeResponse::bytes("busy", "text/plain", 503));
       },
       "NETWORK_RETRYABLE",
       "图片已在云端生成完毕，但下载至本机超时（结果图下载节点繁忙（HTTP "
       "503））；点击「重试此尺寸」将直接免费重新下载，"
       "不扣积分"},
      {"result one byte over 25 MiB", [](auto& f) { f.set_result_image(fake_kie::make_png(64, 64, 26'214'401)); },
       "VALIDATION_ERROR", "结果图体积超过 25MB 安全上限"},
      {"result not an image", [](auto& f) { f.set_result_image(std::string(64, 'x'), "image/png"); },
       "VALIDATION_ERROR", "不支持的图片格式（仅支持 PNG / JPG / WebP）"},
      {"create refused for credits",
       [](auto& f) { f.script(kCreateTaskPath, FakeResponse::envelope(402, "pay up", nullptr)); },
       "INSUFFICIENT_CREDITS", "Kie 账户剩余积分不足，请充值后点击重试"},
      {"create answered 500", [](auto& f) { f.script(kCreateTaskPath, FakeResponse::envelope(500, "oops", nullptr)); },
       "NETWORK_ERROR", "网络请求失败：创建任务失败（500）：oops"},
      {"upload key refused", [](auto& f) { f.script(kUploadPath, FakeResponse::envelope(401, "no", nullptr, 401)); },
       "API_KEY_MISSING", "Kie API Key 鉴权失败，请检查 Key 是否正确"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so that scripted answers, task numbers and stored files do not
    // carry over to the next.
    PipelineHarness h;
    c.script(h.fake());
    const ResultCard queued = h.dispatch_one();
    auto failed = h.wait_final(queued.id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, kJobFailed);
    EXPECT_EQ(failed->error_code, c.code);
    EXPECT_EQ(failed->error_message, c.message);
    // Holds for every row, also for those where the download had succeeded: a refused result
    // leaves neither a file nor an announced cover.
    EXPECT_EQ(h.files_in(h.store().covers_dir()), 0u);
    EXPECT_TRUE(h.events().covers().empty());
  }
}

TEST(PipelineRuns, DownloadsRecoverAfterTwoFailuresAndAfterARetry) {
  PipelineHarness h;
  // Two failures for the first task stay below the limit of three attempts, and three for the
  // second reach it. The paths follow the order in which tasks are created, so the first job has
  // to be dispatched first.
  for (int i = 0; i < 2; ++i) h.fake().script("/results/task_1.png", FakeResponse::bytes("", "text/plain", 502));
  for (int i = 0; i < 3; ++i) h.fake().script("/results/task_2.png", FakeResponse::bytes("", "text/plain", 503));
  const ResultCard first = h.dispatch_one("第一张");
  auto ok = h.wait_final(first.id);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, kJobSucceeded);
  // The first job is finished before the second starts, which keeps the task numbers matched to
  // the scripts above.
  ASSERT_TRUE(h.wait_idle());

  const ResultCard second = h.dispatch_one("第二张");
  auto failed = h.wait_final(second.id);
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->error_code, "NETWORK_RETRYABLE");
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.orch().retry_result_card(second.id));
  auto done = h.wait_final(second.id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kJobSucceeded);
  EXPECT_EQ(h.requests_to(kCreateTaskPath).size(), 2u);
  // The first job takes two failures and a success, 3 requests; the second takes three failures
  // and then one success after its retry, 4 requests. The retry adds no creation, as the count
  // above shows.
  EXPECT_EQ(download_count(h), 3u + 4u);
}

// A refused creation that blames the link leads to one new upload and one new creation. A second
// such refusal ends the job, so both rows count two uploads and two creations and differ only in
// the outcome.
TEST(PipelineRuns, ExpiredUploadLinkIsReplacedOnce) {
  struct Case {
    int refusals;
    std::string status;
    std::optional<std::string> code;
    std::size_t uploads;
    std::size_t creates;
  };
  for (const Case& c : {Case{1, "succeeded", std::nullopt, 2, 2}, Case{2, "failed", "NETWORK_ERROR", 2, 2}}) {
    SCOPED_TRACE(c.refusals);
    PipelineHarness h;
    for (int i = 0; i < c.refusals; ++i) {
      // The text matters as well as the code: the final message reports it as a link that has
      // expired.
      h.fake().script(kCreateTaskPath, FakeResponse::envelope(422, "tempfile url expired", nullptr));
    }
    const ResultCard queued = h.dispatch_one();
    auto last = h.wait_final(queued.id);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, c.status);
    EXPECT_EQ(last->error_code, c.code);
    if (c.code) {
      EXPECT_EQ(last->error_message, "网络请求失败：临时图片链接已失效：tempfile url expired");
    }
    EXPECT_EQ(h.requests_to(kUploadPath).size(), c.uploads);
    const auto payloads = h.fake().created_task_payloads();
    // Refused creations are recorded as well, so both bodies are there to be compared, even in the
    // row that fails.
    ASSERT_EQ(payloads.size(), c.creates);
    // The second request carries the new link, and the cache holds it.
    EXPECT_NE(payloads[0]["input"]["input_urls"], payloads[1]["input"]["input_urls"]);
    const std::string fresh = payloads[1]["input"]["input_urls"][0].get<std::string>();
    const auto job = job_of(h, queued);
    // The path comes from the job's snapshot, as dispatch_one does not hand back the parameters it
    // used.
    const std::string png_path = job.params_snapshot.ref_image_source;
    auto prepared = h.orch().prepare_upload_file(png_path);
    ASSERT_TRUE(prepared);
    // The key is made from the API key and the bytes of the prepared file, the same content that
    // was uploaded. Finding the second link here shows that the expired one was replaced and will
    // not be given to the next job.
    auto cached = h.store().get_cached_upload_url(upload_cache_key(kTestApiKey, prepared->bytes), 0);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, fresh);
  }
}

// The upload cache is asked before the image is checked: a content that is
// uploaded already goes by its link without being decoded (bytes that would
// not pass the check show it), and only a content that must be sent is checked.
TEST(PipelineRuns, CachedReferenceIsNotCheckedAgain) {
  struct Case {
    bool cached;
    std::string status;
    std::optional<std::string> code;
  };
  for (const Case& c : {Case{true, "succeeded", std::nullopt}, Case{false, "failed", "VALIDATION_ERROR"}}) {
    SCOPED_TRACE(c.cached);
    PipelineHarness h;
    auto params = h.params("缓存");
    const std::string garbage(200, 'x');
    // Overwrites the reference image in place. The path stays valid, but the 200 bytes behind it
    // are no image in any format.
    std::ofstream(params.ref_image_source, std::ios::binary | std::ios::trunc) << garbage;
    const std::string link = "https://tempfile.redpandaai.co/kieai/uploads/earlier.png";
    if (c.cached) {
      const std::vector<std::uint8_t> bytes(garbage.begin(), garbage.end());
      // Keyed by the raw bytes, since these can not be decoded. The entry is given an expiry an
      // hour ahead, so it is still good when the run asks for it.
      ASSERT_TRUE(h.store().put_cached_upload_url(upload_cache_key(kTestApiKey, bytes), link, unix_now_secs() + 3600));
    }
    auto answer = h.dispatch(h.create_card(params), params);
    ASSERT_TRUE(answer) << answer.error().message;
    auto last = h.wait_final(answer->result_cards.at(0).id);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, c.status) << last->error_message.value_or("");
    EXPECT_EQ(last->error_code, c.code);
    // Empty in both rows for different reasons: the cached content needs no upload, and the other
    // one is refused before it is sent.
    EXPECT_TRUE(h.requests_to(kUploadPath).empty());
    const auto payloads = h.fake().created_task_payloads();
    // Without a cached link the run ends before a task is created, so a bad image costs nothing.
    ASSERT_EQ(payloads.size(), c.cached ? 1u : 0u);
    if (c.cached) {
      EXPECT_EQ(payloads[0]["input"]["input_urls"][0], link);
    }
  }
}

// The images of a job in upload order: reference, persona photo only when the
// workflow needs one, then the logos numbered after them.
TEST(PipelineRuns, UploadOrderFollowsTheWorkflow) {
  struct Case {
    std::string workflow;
    std::vector<std::string> order;  // of "ref", "persona", "logo"
  };
  // Both rows are given all three images. Only the workflow decides whether the persona photo is
  // sent, so its absence in the second row is not for want of a file.
  for (const Case& c : {Case{"viral_cover_recreate_v1", {"ref", "persona", "logo"}},
                        Case{std::string(kPlainWorkflow), {"ref", "logo"}}}) {
    SCOPED_TRACE(c.workflow);
    PipelineHarness h;
    auto params = h.params("顺序");
    params.persona_image_path = h.stored_png(40, 40);
    // Blanks around a stored path must not matter: the run has to find the file in spite of them.
    params.custom_logo_paths = {"  " + h.stored_png(32, 32) + "  "};
    // Filled from prepare_upload_file, which gives the name a file is uploaded under. The three
    // images must have different names, or a later role would take the place of an earlier one.
    std::map<std::string, std::string> names;  // upload file name -> role
    for (const auto& [role, path] : {std::pair<std::string, std::string>{"ref", params.ref_image_source},
                                     {"persona", *params.persona_image_path},
                                     {"logo", trim(params.custom_logo_paths[0])}}) {
      auto prepared = h.orch().prepare_upload_file(path);
      ASSERT_TRUE(prepared);
      names[prepared->file_name] = role;
    }
    auto answer = h.dispatch(h.create_card(params), params, c.workflow);
    ASSERT_TRUE(answer) << answer.error().message;
    auto done = h.wait_final(answer->result_cards.at(0).id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kJobSucceeded) << done->error_message.value_or("");
    std::vector<std::string> uploaded;
    // The requests are in the order of arrival, and the name is one of the parts of the multipart
    // body. A name that is not in the map yields an empty role, so an unexpected upload makes the
    // comparison fail.
    for (const auto& r : h.requests_to(kUploadPath)) {
      for (const auto& part : r.parts)
        if (part.name == "fileName") uploaded.push_back(names[part.content]);
    }
    EXPECT_EQ(uploaded, c.order);
    const auto payloads = h.fake().created_task_payloads();
    ASSERT_EQ(payloads.size(), 1u);
    // One link for each upload: three for the recreate workflow, two for the plain one.
    EXPECT_EQ(payloads[0]["input"]["input_urls"].size(), c.order.size());
  }
}

TEST(PipelineRuns, AutoExportIntoAFolderThatCannotBeWrittenWarns) {
  PipelineHarness h;
  // Lies inside the harness's own data folder, so the test touches nothing elsewhere.
  const auto export_dir = h.data_dir() / "exports";
  auto settings = h.store().load_app_settings();
  ASSERT_TRUE(settings);
  settings->auto_export_enabled = true;
  settings->auto_export_dir = export_dir.string();
  // Saved while the folder can still be made; only afterwards is it turned into a file, so the
  // failure happens at the export and not when the settings are stored.
  ASSERT_TRUE(h.store().save_app_settings(*settings));
  // The folder becomes a plain file: it can neither be created nor written.
  std::filesystem::remove_all(export_dir);
  std::ofstream(export_dir) << "not a folder";

  const ResultCard queued = h.dispatch_one();
  auto done = h.wait_final(queued.id);
  ASSERT_TRUE(done);
  // A failed export must not fail the job: the cover is stored and paid for, and the card only
  // carries a warning.
  ASSERT_EQ(done->status, kJobSucceeded);
  ASSERT_TRUE(done->export_warning);
  EXPECT_TRUE(done->export_warning->starts_with(kExportWarningPrefix)) << *done->export_warning;
  // Longer than the prefix alone, so the warning must also give a reason.
  EXPECT_GT(done->export_warning->size(), kExportWarningPrefix.size());
  const auto covers = h.events().covers();
  ASSERT_EQ(covers.size(), 1u);
  // The same warning has to reach the card, the event, the cover within the event and the stored
  // history, so that it still shows after a reload.
  EXPECT_EQ(covers[0].export_warning, done->export_warning);
  EXPECT_EQ(covers[0].cover.export_warning, done->export_warning);
  auto history = h.store().list_history_covers(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().export_warning, done->export_warning);
  EXPECT_EQ(h.files_in(h.store().covers_dir()), 1u);
}

TEST(PipelineRuns, AutoExportWritesACopyNamedAfterTheTitle) {
  PipelineHarness h;
  const auto export_dir = h.data_dir() / "out" / "deep";
  auto settings = h.store().load_app_settings();
  ASSERT_TRUE(settings);
  settings->auto_export_enabled = true;
  // The blanks around the folder must be dropped; otherwise the copy would land in another folder
  // and the listing below would not find it.
  settings->auto_export_dir = "  " + export_dir.string() + "  ";
  ASSERT_TRUE(h.store().save_app_settings(*settings));
  std::filesystem::remove_all(h.data_dir() / "out");  // missing at export time: made again

  // The title has a slash and the ratio a colon, neither of which can go into the file name as it
  // is: they become "导出_标题" and "16x9".
  const ResultCard queued = h.dispatch_one("导出/标题", "16:9");
  auto done = h.wait_final(queued.id);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, kJobSucceeded);
  EXPECT_FALSE(done->export_warning);
  std::vector<std::string> names;
  // directory_iterator throws when the folder is missing, so this also shows that both levels, out
  // and deep, were made again.
  for (const auto& e : std::filesystem::directory_iterator(export_dir)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  // Only the start and the end are compared, because the part between the ratio and the extension
  // is not fixed here.
  EXPECT_TRUE(names[0].starts_with("导出_标题_16x9_")) << names[0];
  EXPECT_TRUE(names[0].ends_with(".png")) << names[0];
}

// Two covers whose titles differ only after a NUL: each gets its own export
// file, with its extension, and the first is never replaced.
TEST(PipelineRuns, TitlesDifferingAfterANulExportToTwoFiles) {
  PipelineHarness h;
  const auto export_dir = h.data_dir() / "exports";
  auto settings = h.store().load_app_settings();
  ASSERT_TRUE(settings);
  settings->auto_export_enabled = true;
  settings->auto_export_dir = export_dir.string();
  ASSERT_TRUE(h.store().save_app_settings(*settings));

  std::map<std::string, std::string> first_bytes;
  // The length is given because a string built from the bare literal would end at the NUL. In
  // UTF-8 the two characters before it take 6 bytes, the NUL 1 and the last character 3, which
  // makes 10.
  for (const std::string& title : {std::string("封面\0甲", 10), std::string("封面\0乙", 10)}) {
    const ResultCard queued = h.dispatch_one(title);
    auto done = h.wait_final(queued.id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, kJobSucceeded);
    EXPECT_FALSE(done->export_warning) << *done->export_warning;
    ASSERT_TRUE(h.wait_idle());
    // Done in the first round only, while the folder holds just the first export. Its name and
    // bytes are kept to be compared after the second.
    if (first_bytes.empty()) {
      for (const auto& e : std::filesystem::directory_iterator(export_dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        first_bytes[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(export_dir)) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  std::set<std::string> stems;
  for (const auto& name : names) {
    EXPECT_TRUE(name.ends_with(".png")) << name;
    // Cuts the name before the ratio, leaving the title as it was exported. The NUL has become an
    // underscore and the character behind it is still there, which keeps the two names apart.
    stems.insert(name.substr(0, name.find("_3x4_")));
  }
  EXPECT_EQ(stems, (std::set<std::string>{"封面_甲", "封面_乙"}));
  ASSERT_EQ(first_bytes.size(), 1u);
  std::ifstream in(export_dir / first_bytes.begin()->first, std::ios::binary);
  // Reads the first file again after the second export: it must still hold the bytes it had
  // before.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), first_bytes.begin()->second);
}

TEST(PipelineRuns, StaleAndDuplicatePollersChangeNothing) {
  PipelineHarness h;
  // Five failures end attempt 1 with its task kept, and the retry then succeeds as attempt 2. This
  // leaves a finished job for which attempt 1 is out of date.
  for (int i = 0; i < 5; ++i) h.fake().script(kRecordInfoPath, FakeResponse::json("", 503));
  const ResultCard queued = h.dispatch_one();
  auto failed = h.wait_final(queued.id);
  ASSERT_TRUE(failed && failed->task_id);
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.orch().retry_result_card(queued.id));
  auto done = h.wait_final(queued.id);
  ASSERT_TRUE(done && done->status == kJobSucceeded);
  ASSERT_TRUE(h.wait_idle());

  // Taken once the run has ended, so that a late write of the proper attempt is not mistaken for
  // one by the pollers below.
  const auto card_before = h.store().get_result_card(queued.id);
  const auto job_before = h.store().get_generation_job(queued.job_id);
  const std::size_t events_before = h.events().events().size();
  const std::size_t covers_before = h.files_in(h.store().covers_dir());

  // A poller of attempt 1 finishes its requests but writes and sends nothing.
  const std::size_t polls_before = h.requests_to(kRecordInfoPath).size();
  // The last argument is the attempt number. The job has moved on to 2, so whatever this poller
  // learns no longer belongs to it.
  h.runtime().block_on(h.orch().poll_and_store(queued.job_id, *failed->task_id, std::string(kTestApiKey), 1));
  EXPECT_GT(h.requests_to(kRecordInfoPath).size(), polls_before);
  // A second poller of a job and attempt already being followed ends at once.
  {
    // The claim stands for a poller at work on attempt 2, the current one. It lasts until the end
    // of the block, so it must stay in a variable.
    auto claim = h.orch().in_flight_jobs().claim(queued.job_id, 2);
    ASSERT_TRUE(claim);
    const std::size_t requests = h.fake().requests().size();
    h.runtime().block_on(h.orch().poll_and_store(queued.job_id, *failed->task_id, std::string(kTestApiKey), 2));
    EXPECT_EQ(h.fake().requests().size(), requests);
    // The poller that was turned away must not release a claim it does not own, or a third one
    // could start beside the first.
    EXPECT_TRUE(h.orch().in_flight_jobs().contains(queued.job_id, 2));
  }
  // The entire card is compared, with its revision, so even a write that leaves the status alone
  // would show.
  EXPECT_EQ(h.store().get_result_card(queued.id), card_before);
  EXPECT_EQ(h.store().get_generation_job(queued.job_id), job_before);
  EXPECT_EQ(h.events().events().size(), events_before);
  EXPECT_EQ(h.files_in(h.store().covers_dir()), covers_before + 1);  // its file stays
  auto history = h.store().list_history_covers(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 1u);
}

TEST(PipelineRuns, RetryAfterAFinalFailureRunsAgainFromTheCache) {
  PipelineHarness h;
  // The service itself reports the task as failed. Such a task can not be followed any further,
  // unlike one whose polling broke off, so the retry has to create a new one.
  h.fake().script(kRecordInfoPath, FakeResponse::task_failed("TASK_FAILED", "no luck"));
  const ResultCard queued = h.dispatch_one();
  auto failed = h.wait_final(queued.id);
  ASSERT_TRUE(failed && failed->error_code == "TASK_FAILED");
  ASSERT_TRUE(h.wait_idle());
  auto retried = h.orch().retry_result_card(queued.id);
  ASSERT_TRUE(retried);
  // Back to queued and without a task id: the run starts again from the images, not from the
  // polling.
  EXPECT_EQ(retried->status, kJobQueued);
  EXPECT_FALSE(retried->task_id);
  auto done = h.wait_final(queued.id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kJobSucceeded);
  EXPECT_NE(done->task_id, failed->task_id);
  EXPECT_EQ(h.requests_to(kCreateTaskPath).size(), 2u);
  // The link of the first attempt is still in the cache, so two creations need only one upload.
  EXPECT_EQ(h.requests_to(kUploadPath).size(), 1u);

  // A card that is no longer failed cannot be retried.
  auto again = h.orch().retry_result_card(queued.id);
  // The job has succeeded by now. Refusing it here keeps a finished cover from being made and paid
  // for a second time.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError::validation(std::string(kRetryOnlyFailed)));
}

TEST(PipelineRuns, RefusedDispatchWritesNothing) {
  struct Case {
    std::string name;
    bool key;
    std::string title;
    AppErrorKind kind;
  };
  for (const Case& c : {Case{"no key", false, "标题", AppErrorKind::ApiKeyMissing},
                        Case{"no title", true, "  ", AppErrorKind::Validation}}) {
    SCOPED_TRACE(c.name);
    HarnessOptions options;
    options.store_key = c.key;
    PipelineHarness h(options);
    auto params = h.params(c.title);
    const std::string card_id = h.create_card(params);
    const auto card_before = h.store().get_generator_card(card_id);
    // Changed after the card was made, so the dispatch is given something to save. With equal
    // parameters the comparison of the card below could not show a write.
    params.aspect_ratios = {"16:9"};
    auto answer = h.dispatch(card_id, params);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind);
    EXPECT_EQ(h.store().get_generator_card(card_id), card_before);
    // Both refusals come before any request, so neither an upload nor a task is started for a
    // batch that is turned away.
    EXPECT_TRUE(h.fake().requests().empty());
    EXPECT_TRUE(h.events().events().empty());
  }
}

TEST(PipelineRuns, DeletedResultCardStopsTheRunBeforeAnyUpload) {
  PipelineHarness h;
  auto params = h.params("删除");
  const std::string card_id = h.create_card(params);
  // The batch is made through the store, so that the card can go before the
  // run starts.
  auto batch =
      h.store().create_generation_batch(card_id, kPlainWorkflow, false, "2K", "gpt-image-2-6/sunburst-image-to-image",
                                        "2K", "p", params, params.aspect_ratios);
  ASSERT_TRUE(batch);
  // A reference into the batch, which therefore has to live until the run below has ended.
  const auto& job = batch->jobs.at(0).job;
  ASSERT_TRUE(h.store().delete_result_card(batch->jobs.at(0).card->id));
  // Started directly and waited for, in place of a dispatch. The run still holds a job whose card
  // is gone and must find that out by itself, before its first request.
  h.runtime().block_on(h.orch().run_job(job, std::string(kTestApiKey)));
  EXPECT_TRUE(h.fake().requests().empty());
  EXPECT_TRUE(h.events().events().empty());
}

// An exception inside a job task becomes a recorded failure of that job.
class ThrowingGateway final : public KieGateway {
 public:
  // Throws once, in the creation when on_create is set and in the poll otherwise, and passes
  // everything else on to the real gateway. The retry therefore meets a gateway that works.
  ThrowingGateway(std::shared_ptr<KieGateway> inner, bool on_create)
      : inner_(std::move(inner)), on_create_(on_create) {}
  Task<Result<double>> query_kie_credits(std::string k, NetworkSettings n) override {
    return inner_->query_kie_credits(std::move(k), std::move(n));
  }
  Task<Result<std::string>> upload_reference_image(std::string k, std::string f, std::string m,
                                                   std::vector<std::uint8_t> b, NetworkSettings n) override {
    return inner_->upload_reference_image(std::move(k), std::move(f), std::move(m), std::move(b), std::move(n));
  }
  Task<GatewayResult<std::string>> create_kie_task(std::string k, nlohmann::json p, NetworkSettings n) override {
    // The order of the conditions matters: on_create_ is asked first, so the method that is not
    // meant to throw leaves thrown_ alone. The exchange lets just one call through, even if two
    // arrive together. As this is a plain function and not a coroutine, the exception leaves the
    // call itself, before there is a Task to await, and the service sees no request.
    if (on_create_ && !thrown_.exchange(true)) throw std::runtime_error("create blew up");
    return inner_->create_kie_task(std::move(k), std::move(p), std::move(n));
  }
  Task<GatewayResult<TaskPollOutcome>> poll_kie_task(std::string k, std::string t, NetworkSettings n) override {
    if (!on_create_ && !thrown_.exchange(true)) throw std::runtime_error("poll blew up");
    return inner_->poll_kie_task(std::move(k), std::move(t), std::move(n));
  }
  Task<GatewayResult<std::vector<std::uint8_t>>> download_result_image(std::string u, NetworkSettings n) override {
    return inner_->download_result_image(std::move(u), std::move(n));
  }

 private:
  std::shared_ptr<KieGateway> inner_;
  bool on_create_;
  std::atomic<bool> thrown_{false};
};

TEST(PipelineRuns, ExceptionInAJobTaskIsRecorded) {
  struct Case {
    bool on_create;
    std::string code;
    std::string retried_status;
  };
  // What is recorded depends on how far the job had come. Before a task exists it is a
  // STORAGE_ERROR and the retry starts from the queue; once there is one it is NETWORK_RETRYABLE
  // and the retry goes on polling.
  for (const Case& c : {Case{true, "STORAGE_ERROR", "queued"}, Case{false, "NETWORK_RETRYABLE", "generating"}}) {
    SCOPED_TRACE(c.code);
    HarnessOptions options;
    options.wrap_gateway = [&](std::shared_ptr<KieGateway> g) -> std::shared_ptr<KieGateway> {
      return std::make_shared<ThrowingGateway>(std::move(g), c.on_create);
    };
    PipelineHarness h(options);
    const ResultCard queued = h.dispatch_one();
    auto failed = h.wait_final(queued.id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, kJobFailed);
    EXPECT_EQ(failed->error_code, c.code);
    // A task id is there exactly when the throw came after the creation.
    EXPECT_EQ(failed->task_id.has_value(), !c.on_create);
    ASSERT_TRUE(h.wait_idle());
    auto retried = h.orch().retry_result_card(queued.id);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->status, c.retried_status);
    auto done = h.wait_final(queued.id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kJobSucceeded);
    // One in both rows: the creation that threw never reached the service, and the poll that threw
    // left its task to be followed again.
    EXPECT_EQ(h.requests_to(kCreateTaskPath).size(), 1u);
  }
}

// Rebuilds by hand what an exit in the middle of a run leaves behind, then resumes it twice, first
// without a stored key and then with one.
TEST(PipelineRuns, ResumptionPollsRetryableJobsOnlyWithAKey) {
  HarnessOptions options;
  options.store_key = false;
  PipelineHarness h(options);
  // A job whose task exists, cut off by an exit: start-up recovery marks it.
  auto params = h.params("恢复");
  const std::string card_id = h.create_card(params);
  auto batch =
      h.store().create_generation_batch(card_id, kPlainWorkflow, false, "2K", "gpt-image-2-6/sunburst-image-to-image",
                                        "2K", "p", params, params.aspect_ratios);
  ASSERT_TRUE(batch);
  const auto& job = batch->jobs.at(0).job;
  HttpKieGateway gateway;
  // The task is created at the fake service itself, so the id written to the job is one that can
  // be polled later.
  auto task_id =
      h.runtime().block_on(gateway.create_kie_task(std::string(kTestApiKey), {{"model", "x"}}, NetworkSettings{}));
  ASSERT_TRUE(task_id);
  // Attempt 1 is put into generating with its task id, as a run would have left it. Recovery needs
  // both: an active status to find the job, and a task that is worth resuming.
  ASSERT_TRUE(h.store().update_job_status(job.id, 1, kJobGenerating, *task_id));
  ASSERT_TRUE(h.store().recover_interrupted_jobs());

  auto none = h.orch().resume_retryable_jobs(false);
  ASSERT_TRUE(none);
  // Having no key is not an error: nothing is started and the job stays as it is, which the second
  // call relies on.
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(h.vault().set_secret(kKieApiKeyAccount, kTestApiKey));
  auto started = h.orch().resume_retryable_jobs(false);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, 1u);
  auto done = h.wait_final(batch->jobs.at(0).card->id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, kJobSucceeded);
  // Resumption counts as a new attempt, so anything still held by attempt 1 would be out of date.
  EXPECT_EQ(done->attempt_seq, 2);
}

}  // namespace
}  // namespace vantoro::testing
