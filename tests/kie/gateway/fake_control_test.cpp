// The fake service's control paths, which end-to-end runs of the program use
// to script it from outside the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_fixture.hpp"
#include "kie/kie_config.hpp"
#include "network/http_client.hpp"

namespace vantoro {
namespace {

// Adds a direct line to the fake's control paths, sent through a real client to the API host, so
// the same route serves control and gateway traffic.
class FakeControl : public FakeServiceTest {
 protected:
  // Any status but 200 counts as a test failure and prints the body. The body is returned as raw
  // text, and callers that expect JSON parse it themselves.
  std::string call(HttpMethod method, const std::string& path, const std::string& body = "") {
    auto client = build_http_client(direct_, 10, kie_config::outbound_allow_list());
    auto url = ParsedUrl::parse("https://api.kie.ai" + path);
    HttpRequest request(method, std::move(*url));
    request.body = body;
    auto response = client->fetch(request);
    EXPECT_TRUE(response.has_value());
    EXPECT_EQ(response->head.status, 200) << response->body;
    return response->body;
  }
};

TEST_F(FakeControl, ScriptConfigRequestsAndReset) {
  // The scripted 401 answers one credit query only. The second query, with nothing scripted for
  // it, falls back to the fake's default answer, which reports the configured 42.5.
  call(HttpMethod::Post, "/__fake/script",
       R"({"path":"/api/v1/chat/credit","response":{"json":{"code":401,"msg":"bad","data":null}}})");
  call(HttpMethod::Post, "/__fake/config", R"({"credits":42.5})");
  const auto refused = gateway_.query_kie_credits("key-1234", direct_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AppErrorKind::ApiKeyMissing);
  EXPECT_EQ(gateway_.query_kie_credits("key-1234", direct_), 42.5);

  const auto log = nlohmann::json::parse(call(HttpMethod::Get, "/__fake/requests"));
  // The two entries are the two credit queries; the refused one is logged like the other.
  ASSERT_EQ(log.size(), 2u);  // control requests are not logged
  EXPECT_EQ(log[0]["path"], "/api/v1/chat/credit");
  EXPECT_EQ(log[0]["host"], "api.kie.ai");

  call(HttpMethod::Post, "/__fake/reset");
  EXPECT_TRUE(nlohmann::json::parse(call(HttpMethod::Get, "/__fake/requests")).empty());
}

TEST_F(FakeControl, LatencyHoldsBackOnlyItsKindOfRequest) {
  // The control calls with the usual time-outs, the checked ones with short
  // ones: credits 1.5 s, poll 2 s.
  call(HttpMethod::Post, "/__fake/config", R"({"latencyMs":{"recordInfo":20000}})");
  set_timeout_scale(0.1);
  server_->script(fake_kie::kRecordInfoPath, fake_kie::FakeResponse::task_pending());
  // The fake would answer "pending" if it were not held back, so an error here can only come from
  // the 20 s delay outlasting the 2 s poll limit.
  const auto poll = gateway_.poll_kie_task("key-1234", "task_1", direct_);
  ASSERT_FALSE(poll.has_value());
  EXPECT_THAT(poll.error().text, ::testing::HasSubstr("timed out"));
  EXPECT_TRUE(gateway_.query_kie_credits("key-1234", direct_).has_value());

  // A number sets every kind; a request of another kind is held back then.
  set_timeout_scale(1.0);
  call(HttpMethod::Post, "/__fake/config", R"({"latencyMs":20000})");
  set_timeout_scale(0.1);
  EXPECT_FALSE(gateway_.query_kie_credits("key-1234", direct_).has_value());
  // Lifting the delay for credits alone makes the same query pass at the same short time-out,
  // which shows that the delay caused the failure before it.
  server_->set_latency(fake_kie::RequestKind::Credit, std::chrono::milliseconds(0));
  EXPECT_TRUE(gateway_.query_kie_credits("key-1234", direct_).has_value());
}

TEST_F(FakeControl, DefaultServiceRunsAJobEndToEnd) {
  // One pending answer comes before success, so the first poll below must give pending and the
  // second the result link.
  server_->set_pending_polls(1);
  const std::string png = fake_kie::make_png(20, 20);
  auto link = gateway_.upload_reference_image("key-1234", "ref.png", "image/png",
                                              std::vector<std::uint8_t>(png.begin(), png.end()), direct_);
  ASSERT_TRUE(link.has_value()) << link.error().message;
  // The uploaded link serves the uploaded bytes.
  auto uploaded = gateway_.download_result_image(*link, direct_);
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_EQ(std::string(uploaded->begin(), uploaded->end()), png);

  auto task = gateway_.create_kie_task("key-1234", nlohmann::json{{"model", "nano-banana-2"}}, direct_);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(gateway_.poll_kie_task("key-1234", *task, direct_), TaskPollOutcome::pending());
  auto done = gateway_.poll_kie_task("key-1234", *task, direct_);
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(done->kind, TaskPollOutcome::Kind::Succeeded);
  // The link comes from the fake's own success answer and still has to pass the gateway's checks
  // on download links.
  auto image = gateway_.download_result_image(done->result_url, direct_);
  ASSERT_TRUE(image.has_value()) << image.error().text << image.error().app.message;
  // The polls and the downloads must not have added a second creation.
  ASSERT_EQ(server_->created_task_payloads().size(), 1u);
  EXPECT_EQ(server_->created_task_payloads()[0]["model"], "nano-banana-2");
}

}  // namespace
}  // namespace vantoro
