// With a key in the credential store, start-up marks the job that was polling
// when the last run ended and resumes it at once, without a new task.
#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "harness_process.hpp"
#include "jobs_fixture.hpp"

namespace vantoro::e2e {
namespace {

constexpr const char* kKey = "abcd1234efgh";

TEST(KeyringStartup, StoredKeyResumesTheInterruptedPollAtStart) {
  fake_kie::FakeKieOptions options;
  options.api_key = kKey;
  FakeService fake(options);
  fake.server->script_task(kOpenTask, fake_kie::FakeResponse::task_success(
                                          "https://" + std::string(fake_kie::kResultImageHost) + "/results/open.png"));

  // The key is saved by an earlier run (the entry does not depend on the
  // data folder).
  TempDir first;
  RunOutcome saved =
      run_harness(std::vector<std::string>{"--data-dir", first.path().string(), "--vault", "keyring"} + fake.flags() +
                  std::vector<std::string>{"invoke", "save_kie_api_key", json{{"apiKey", kKey}}.dump()});
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;

  TempDir dir;
  const Interrupted left = leave_interrupted_jobs(dir.path());
  Session session(std::vector<std::string>{"--data-dir", dir.path().string(), "--vault", "keyring"} + fake.flags());
  ASSERT_TRUE(session.wait_events([&](const auto& events) {
    return card_reached(events, left.polling_card, "succeeded") && covers_added(events) == 1;
  }));
  const auto events = session.events();
  ASSERT_FALSE(events.empty());
  // Re-armed at start: "generating" at the next attempt with the same task.
  EXPECT_EQ(events.front()["payload"]["id"], left.polling_card);
  EXPECT_EQ(events.front()["payload"]["status"], "generating");
  EXPECT_EQ(events.front()["payload"]["attemptSeq"], 2);
  EXPECT_EQ(events.front()["payload"]["taskId"], kOpenTask);
  EXPECT_TRUE(fake.server->requests_to(fake_kie::kCreateTaskPath).empty());

  const json bundle = ok_value(session.call("load_project", {{"projectId", left.project_id}}));
  EXPECT_EQ((*find_card(bundle, left.uploading_card))["errorCode"], "INTERRUPTED");
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace vantoro::e2e
