// Paid jobs through the harness: start-up marks the jobs that the last exit
// cut off; a saved key resumes the retryable ones without a new task; a
// dispatch runs through to finished covers against the fake service.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "fake_service.hpp"
#include "harness_process.hpp"
#include "jobs_fixture.hpp"

namespace vantoro::e2e {
namespace {

constexpr const char* kKey = "abcd1234efgh";

std::vector<std::string> base_flags(const TempDir& dir, const FakeService& fake) {
  return std::vector<std::string>{"--data-dir", dir.path().string()} + fake.flags();
}

// Saves the key and dispatches the project's seeded card with the re-title
// workflow (it needs no persona photo, which only a dialog can add) for the
// given ratios; the dispatch's answer.
json save_key_and_dispatch(Session& session, const json& ratios) {
  ok_value(session.call("save_kie_api_key", {{"apiKey", kKey}}));
  const json boot = ok_value(session.call("bootstrap_studio"));
  const json& card = boot["activeProject"]["generatorCards"][0];
  json params = card["params"];
  params["aspectRatios"] = ratios;
  return ok_value(
      session.call("dispatch_generation_batch",
                   {{"generatorCardId", card["id"]}, {"workflowId", "cover_retitle_rebg_v1"}, {"params", params}}));
}

TEST(Jobs, InterruptedJobsAreMarkedAtStartWithoutAKey) {
  TempDir dir;
  const Interrupted left = leave_interrupted_jobs(dir.path());
  RunOutcome run = run_harness(
      {"--data-dir", dir.path().string(), "invoke", "load_project", json{{"projectId", left.project_id}}.dump()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json bundle = json::parse(run.out);
  const json* polling = find_card(bundle, left.polling_card);
  const json* uploading = find_card(bundle, left.uploading_card);
  ASSERT_TRUE(polling && uploading);
  EXPECT_EQ((*polling)["status"], "failed");
  EXPECT_EQ((*polling)["errorCode"], "NETWORK_RETRYABLE");
  EXPECT_EQ((*polling)["errorMessage"], "云端任务已创建，重启后等待恢复查询结果（不重复扣积分）");
  EXPECT_EQ((*polling)["taskId"], kOpenTask);
  EXPECT_EQ((*polling)["attemptSeq"], 1);  // not resumed: no key
  EXPECT_EQ((*uploading)["status"], "failed");
  EXPECT_EQ((*uploading)["errorCode"], "INTERRUPTED");
}

TEST(Jobs, SavingAKeyResumesTheRetryableJobWithoutANewTask) {
  fake_kie::FakeKieOptions options;
  options.api_key = kKey;
  FakeService fake(options);
  fake.server->script_task(kOpenTask, fake_kie::FakeResponse::task_pending());
  fake.server->script_task(kOpenTask, fake_kie::FakeResponse::task_success(
                                          "https://" + std::string(fake_kie::kResultImageHost) + "/results/open.png"));
  TempDir dir;
  const Interrupted left = leave_interrupted_jobs(dir.path());

  Session session(base_flags(dir, fake));
  ok_value(session.call("save_kie_api_key", {{"apiKey", kKey}}));
  ASSERT_TRUE(session.wait_events([&](const auto& events) {
    return card_reached(events, left.polling_card, "succeeded") && covers_added(events) == 1;
  }));
  EXPECT_TRUE(fake.server->requests_to(fake_kie::kCreateTaskPath).empty());
  EXPECT_TRUE(fake.server->requests_to(fake_kie::kUploadPath).empty());
  for (const auto& e : session.events()) {
    // Only the polling job was resumed, at its next attempt, with its task.
    if (e["event"] != "generation://card-updated") continue;
    EXPECT_EQ(e["payload"]["id"], left.polling_card);
    EXPECT_EQ(e["payload"]["attemptSeq"], 2);
    EXPECT_EQ(e["payload"]["taskId"], kOpenTask);
  }
  const json bundle = ok_value(session.call("load_project", {{"projectId", left.project_id}}));
  EXPECT_EQ((*find_card(bundle, left.uploading_card))["errorCode"], "INTERRUPTED");
  const json* done = find_card(bundle, left.polling_card);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(std::filesystem::exists((*done)["localFilePath"].get<std::string>()));
  EXPECT_EQ(session.finish(), 0);
}

TEST(Jobs, DeletingTheCardOfARetryableJobResumesItAtOnce) {
  fake_kie::FakeKieOptions options;
  options.api_key = kKey;
  FakeService fake(options);
  // The resumed poll meets a busy service five times in a row and leaves the
  // job retryable again; the next poll finishes the task.
  for (int i = 0; i < 5; ++i) {
    fake.server->script_task(kOpenTask, fake_kie::FakeResponse::envelope(503, "busy", nullptr, 503));
  }
  fake.server->script_task(kOpenTask, fake_kie::FakeResponse::task_success(
                                          "https://" + std::string(fake_kie::kResultImageHost) + "/results/open.png"));
  TempDir dir;
  const Interrupted left = leave_interrupted_jobs(dir.path());

  Session session(base_flags(dir, fake));
  ok_value(session.call("save_kie_api_key", {{"apiKey", kKey}}));
  ASSERT_TRUE(session.wait_events([&](const auto& events) {
    for (const auto& e : events) {
      if (e["payload"]["id"] == left.polling_card && e["payload"]["errorCode"] == "NETWORK_RETRYABLE") return true;
    }
    return false;
  }));
  EXPECT_EQ(ok_value(session.call("delete_result_card", {{"resultCardId", left.polling_card}})), nullptr);
  ASSERT_TRUE(session.wait_events([](const auto& events) { return covers_added(events) == 1; }));
  for (const auto& e : session.events()) {
    if (e["event"] == "generation://history-cover-added") {
      EXPECT_EQ(e["payload"]["resultCardPresent"], false);
    }
  }
  EXPECT_TRUE(fake.server->requests_to(fake_kie::kCreateTaskPath).empty());
  EXPECT_EQ(ok_value(session.call("list_history_covers")).size(), 1u);
  EXPECT_EQ(session.finish(), 0);
}

TEST(Jobs, DispatchRunsThroughToFinishedCovers) {
  fake_kie::FakeKieOptions options;
  options.api_key = kKey;
  FakeService fake(options);
  fake.server->set_pending_polls(2);
  TempDir dir;
  Session session(base_flags(dir, fake));
  ok_value(session.call("save_kie_api_key", {{"apiKey", kKey}}));
  const json boot = ok_value(session.call("bootstrap_studio"));
  const json& card = boot["activeProject"]["generatorCards"][0];
  json params = card["params"];
  params["aspectRatios"] = json::array({"3:4", "16:9"});

  // The seeded card's workflow needs a persona photo, which only a dialog can
  // add; the re-title workflow needs none.
  const json dispatched = ok_value(
      session.call("dispatch_generation_batch",
                   {{"generatorCardId", card["id"]}, {"workflowId", "cover_retitle_rebg_v1"}, {"params", params}}));
  ASSERT_EQ(dispatched["resultCards"].size(), 2u);
  EXPECT_EQ(dispatched["resultCards"][0]["aspectRatio"], "3:4");
  EXPECT_EQ(dispatched["resultCards"][1]["aspectRatio"], "16:9");
  for (const auto& rc : dispatched["resultCards"]) EXPECT_EQ(rc["status"], "queued");

  ASSERT_TRUE(session.wait_events([&](const auto& events) {
    return card_reached(events, dispatched["resultCards"][0]["id"], "succeeded") &&
           card_reached(events, dispatched["resultCards"][1]["id"], "succeeded") && covers_added(events) == 2;
  }));
  EXPECT_EQ(fake.server->requests_to(fake_kie::kCreateTaskPath).size(), 2u);

  const json history = ok_value(session.call("list_history_covers"));
  ASSERT_EQ(history.size(), 2u);
  for (const auto& cover : history) {
    EXPECT_TRUE(std::filesystem::exists(cover["localFilePath"].get<std::string>()));
    EXPECT_EQ(std::filesystem::path(cover["localFilePath"].get<std::string>()).parent_path().filename(), "covers");
  }
  const json project = ok_value(session.call("load_project", {{"projectId", boot["activeProject"]["project"]["id"]}}));
  for (const auto& rc : project["resultCards"]) EXPECT_EQ(rc["status"], "succeeded");
  EXPECT_EQ(session.finish(), 0);
}

// Waits until the fake service has received `count` requests to `path`.
bool wait_for_requests(const FakeService& fake, std::string_view path, std::size_t count) {
  const auto limit = std::chrono::steady_clock::now() + kHangGuard;
  while (fake.server->requests_to(path).size() < count) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A run killed while the service holds one of its requests. Start-up tells
// the user whether the paid task request had gone out; either way the card
// can be retried, and only what the user asked for is paid.
TEST(Jobs, KilledRunsAreToldWhetherTheTaskRequestWentOut) {
  struct Case {
    const char* name;
    std::string_view held;
    const char* message;
    std::size_t creates_before_retry;
  };
  const Case cases[] = {
      {"killed while uploading", fake_kie::kUploadPath,
       "上次提交任务完成前软件已关闭（未扣积分），点击「重试此尺寸」即可继续", 0},
      {"killed while the task request is out", fake_kie::kCreateTaskPath,
       "任务请求发出后软件已关闭，云端可能已受理并扣除积分；请先到 Kie "
       "账户核对该任务，再决定是否点击「重试此尺寸」（重试会重新提交并扣积分）",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_kie::FakeKieOptions options;
    options.api_key = kKey;
    FakeService fake(options);
    fake_kie::FakeResponse held = fake_kie::FakeResponse::envelope(500, "never answered", nullptr);
    held.delay = std::chrono::minutes(5);
    fake.server->script(c.held, held);
    TempDir dir;
    std::string card_id, project_id;
    {
      Session session(base_flags(dir, fake));
      const json dispatched = save_key_and_dispatch(session, json::array({"3:4"}));
      card_id = dispatched["resultCards"][0]["id"];
      project_id = dispatched["batch"]["projectId"];
      ASSERT_TRUE(wait_for_requests(fake, c.held, 1));
      session.kill_now();
    }
    EXPECT_EQ(fake.server->requests_to(fake_kie::kCreateTaskPath).size(), c.creates_before_retry);

    Session again(base_flags(dir, fake));
    ok_value(again.call("save_kie_api_key", {{"apiKey", kKey}}));
    const json bundle = ok_value(again.call("load_project", {{"projectId", project_id}}));
    const json* card = find_card(bundle, card_id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ((*card)["status"], "failed");
    EXPECT_EQ((*card)["errorCode"], "INTERRUPTED");
    EXPECT_EQ((*card)["errorMessage"], c.message);
    // The user's retry is a new paid task, and the only other one.
    ok_value(again.call("retry_result_card", {{"resultCardId", card_id}}));
    EXPECT_EQ(again.finish(), 0);
    EXPECT_TRUE(card_reached(again.events(), card_id, "succeeded"));
    EXPECT_EQ(fake.server->requests_to(fake_kie::kCreateTaskPath).size(), c.creates_before_retry + 1);
  }
}

// The latest event of one card.
json last_card_event(const std::vector<json>& events, const std::string& card_id) {
  json last;
  for (const auto& e : events) {
    if (e["event"] == "generation://card-updated" && e["payload"]["id"] == card_id) last = e["payload"];
  }
  return last;
}

// A failure on this side after the service has the task (the disk is full
// when the cover is written, or when the task id is): the card says what
// failed and that the retry is free, keeps the task id, and the retry fetches
// the same task again without paying for a new one.
TEST(Jobs, AFailureAfterTheTaskExistsIsRetriedWithoutANewTask) {
  struct Case {
    const char* name;
    std::string task_id;
    std::string message_start;
    const char* message_end;
  };
  const Case cases[] = {
      {"the cover cannot be written", "task_1", "写入本地封面文件失败：File too large",
       "；图片已在云端生成完毕，点击「重试此尺寸」将免费重新下载保存，不扣积分"},
      {"the task id cannot be written", "task_held", "持久化任务 ID(task_held) 失败：本地存储读写异常：",
       "；云端任务已创建，点击「重试此尺寸」将继续查询原任务，不会重复扣积分"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_kie::FakeKieOptions options;
    options.api_key = kKey;
    FakeService fake(options);
    const bool cover_case = c.task_id == "task_1";
    if (cover_case) {
      // Larger than the files the harness may write; the ledger stays below.
      fake.server->set_result_image(fake_kie::make_png(64, 64, 12'000'000));
    } else {
      fake_kie::FakeResponse created = fake_kie::FakeResponse::envelope(200, "success", {{"taskId", c.task_id}});
      created.delay = std::chrono::milliseconds(1500);
      fake.server->script(fake_kie::kCreateTaskPath, created);
      fake.server->script_task(
          c.task_id, fake_kie::FakeResponse::task_success("https://" + std::string(fake_kie::kResultImageHost) +
                                                          "/results/held.png"));
    }
    TempDir dir;
    Session session(base_flags(dir, fake));
    if (cover_case) session.limit_file_size(8u << 20);
    const json dispatched = save_key_and_dispatch(session, json::array({"3:4"}));
    const std::string id = dispatched["resultCards"][0]["id"];
    if (!cover_case) {
      ASSERT_TRUE(wait_for_requests(fake, fake_kie::kCreateTaskPath, 1));
      session.limit_file_size(0);  // while the service holds the task request
    }
    ASSERT_TRUE(session.wait_events([&](const auto& events) { return card_reached(events, id, "failed"); }));
    const json failed = last_card_event(session.events(), id);
    EXPECT_EQ(failed["errorCode"], "STORAGE_ERROR");
    const std::string message = failed["errorMessage"];
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    EXPECT_TRUE(message.ends_with(c.message_end)) << message;
    EXPECT_EQ(failed["taskId"], c.task_id);

    session.limit_file_size(RLIM_INFINITY);
    const json retried = ok_value(session.call("retry_result_card", {{"resultCardId", id}}));
    EXPECT_EQ(retried["status"], "generating");
    EXPECT_EQ(retried["taskId"], c.task_id);
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(last_card_event(session.events(), id)["status"], "succeeded");
    EXPECT_EQ(covers_added(session.events()), 1u);
    EXPECT_EQ(fake.server->requests_to(fake_kie::kCreateTaskPath).size(), 1u);
    std::size_t covers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "covers"))
      covers += entry.is_regular_file();
    EXPECT_EQ(covers, 1u);  // no part of a cover cut short is left
  }
}

// The disk fills while a dispatch uploads its image: nothing can be written
// any more, not even the failures. The cards still end failed on the page,
// the image is uploaded once for both jobs, nothing is paid for, and once
// there is room again the retry (in that run, or after a restart) makes the
// covers, each paid once.
TEST(Jobs, ADispatchOnAFullDiskEndsVisibly) {
  fake_kie::FakeKieOptions options;
  options.api_key = kKey;
  FakeService fake(options);
  fake_kie::FakeResponse upload = fake_kie::FakeResponse::envelope(
      200, "success",
      {{"downloadUrl", "https://" + std::string(fake_kie::kUploadLinkHost) + "/kieai/uploads/held.png"}});
  upload.delay = std::chrono::milliseconds(1500);
  fake.server->script(fake_kie::kUploadPath, upload);
  TempDir dir;
  std::string first, second, project_id;
  {
    Session session(base_flags(dir, fake));
    const json dispatched = save_key_and_dispatch(session, json::array({"3:4", "16:9"}));
    first = dispatched["resultCards"][0]["id"];
    second = dispatched["resultCards"][1]["id"];
    project_id = dispatched["batch"]["projectId"];
    ASSERT_TRUE(session.wait_events([&](const auto& events) {
      return card_reached(events, first, "uploading") && card_reached(events, second, "uploading");
    }));
    ASSERT_TRUE(wait_for_requests(fake, fake_kie::kUploadPath, 1));
    session.limit_file_size(0);  // while the service holds the upload

    ASSERT_TRUE(session.wait_events([&](const auto& events) {
      return card_reached(events, first, "failed") && card_reached(events, second, "failed");
    }));
    for (const std::string& id : {first, second}) {
      const json card = last_card_event(session.events(), id);
      EXPECT_EQ(card["status"], "failed");
      EXPECT_EQ(card["errorCode"], "STORAGE_ERROR");
      EXPECT_TRUE(card["errorMessage"].get<std::string>().starts_with("本地存储读写异常：")) << card.dump();
    }
    EXPECT_EQ(fake.server->requests_to(fake_kie::kUploadPath).size(), 1u);
    EXPECT_TRUE(fake.server->requests_to(fake_kie::kCreateTaskPath).empty());

    // Room again: the retry in the same run makes the first cover.
    session.limit_file_size(RLIM_INFINITY);
    const json retried = ok_value(session.call("retry_result_card", {{"resultCardId", first}}));
    EXPECT_EQ(retried["status"], "queued");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_EQ(last_card_event(session.events(), first)["status"], "succeeded");
    EXPECT_EQ(fake.server->requests_to(fake_kie::kUploadPath).size(), 1u);
    EXPECT_EQ(fake.server->requests_to(fake_kie::kCreateTaskPath).size(), 1u);
  }

  // After a restart the second card is marked as every cut-off job is, and
  // its retry makes the second cover.
  Session again(base_flags(dir, fake));
  ok_value(again.call("save_kie_api_key", {{"apiKey", kKey}}));
  const json bundle = ok_value(again.call("load_project", {{"projectId", project_id}}));
  ASSERT_NE(find_card(bundle, first), nullptr);
  ASSERT_NE(find_card(bundle, second), nullptr);
  EXPECT_EQ((*find_card(bundle, first))["status"], "succeeded");
  EXPECT_EQ((*find_card(bundle, second))["errorCode"], "INTERRUPTED");
  EXPECT_EQ((*find_card(bundle, second))["errorMessage"],
            "上次提交任务完成前软件已关闭（未扣积分），点击「重试此尺寸」即可继续");
  ok_value(again.call("retry_result_card", {{"resultCardId", second}}));
  EXPECT_EQ(again.finish(), 0);
  EXPECT_EQ(last_card_event(again.events(), second)["status"], "succeeded");
  EXPECT_EQ(fake.server->requests_to(fake_kie::kCreateTaskPath).size(), 2u);
}

// A session whose input has ended waits for every job it started, also one
// whose card was deleted meanwhile, and prints all their events first.
TEST(Jobs, SessionEndsWhenEveryJobHasEnded) {
  for (const bool delete_card : {false, true}) {
    SCOPED_TRACE(delete_card ? "card deleted while its job runs" : "card kept");
    fake_kie::FakeKieOptions options;
    options.api_key = kKey;
    FakeService fake(options);
    fake.server->set_pending_polls(15);
    TempDir dir;
    Session session(base_flags(dir, fake));
    const json dispatched = save_key_and_dispatch(session, json::array({"3:4"}));
    const std::string id = dispatched["resultCards"][0]["id"];
    if (delete_card) {
      ASSERT_TRUE(session.wait_events([&](const auto& events) { return card_reached(events, id, "generating"); }));
      EXPECT_EQ(ok_value(session.call("delete_result_card", {{"resultCardId", id}})), nullptr);
    }
    EXPECT_EQ(session.finish(), 0);
    const std::vector<json> events = session.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(covers_added(events), 1u);
    EXPECT_EQ(events.back()["event"], "generation://history-cover-added");
    EXPECT_EQ(events.back()["payload"]["resultCardPresent"], !delete_card);
    EXPECT_EQ(card_reached(events, id, "succeeded"), !delete_card);
    EXPECT_EQ(fake.server->requests_to(fake_kie::kCreateTaskPath).size(), 1u);
  }
}

}  // namespace
}  // namespace vantoro::e2e
