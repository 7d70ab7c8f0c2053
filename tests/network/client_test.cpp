// The client on its own against the fake service.
#include <gtest/gtest.h>

#include "fake_fixture.hpp"
#include "kie/kie_config.hpp"
#include "network/http_client.hpp"

namespace vantoro {
namespace {

using fake_kie::FakeResponse;
namespace paths = fake_kie;

class Client : public FakeServiceTest {};

TEST_F(Client, StatusLineWithoutTheBody) {
  // The probe's use: an unauthenticated GET judged by its status alone. The
  // body would outlast the time-out.
  set_timeout_scale(0.05);
  FakeResponse refused = FakeResponse::envelope(401, "Unauthorized", nullptr, 401);
  refused.stall_before_body = std::chrono::seconds(5);
  server_->script(paths::kCreditPath, refused);
  auto client = build_http_client(direct_, 10, kie_config::outbound_allow_list());
  ASSERT_TRUE(client.has_value());
  auto url = ParsedUrl::parse("https://api.kie.ai/api/v1/chat/credit");
  ASSERT_TRUE(url.has_value());
  const auto head = client->send_head(HttpRequest(HttpMethod::Get, std::move(*url)));
  ASSERT_TRUE(head.has_value()) << head.error().text;
  EXPECT_EQ(head->status, 401);
  const auto requests = server_->requests_to(paths::kCreditPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST_F(Client, WithoutAWholeRequestLimitAStalledBodyStillEnds) {
  // A long download runs as long as it keeps moving; one that stops moving is
  // a time-out all the same.
  FakeResponse stalled = FakeResponse::envelope(200, "ok", 12);
  stalled.stall_before_body = std::chrono::seconds(8);
  server_->script(paths::kCreditPath, stalled);
  HttpClientBuilder builder;
  builder.timeout = std::nullopt;
  builder.stall_limit = std::chrono::seconds(1);
  builder.proxy = HttpClientBuilder::Proxy::None;
  auto client = build_http_client_from(std::move(builder));
  ASSERT_TRUE(client.has_value());
  auto url = ParsedUrl::parse("https://api.kie.ai/api/v1/chat/credit");
  ASSERT_TRUE(url.has_value());
  const auto response = client->fetch(HttpRequest(HttpMethod::Get, std::move(*url)));
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->head.status, 200);
  ASSERT_TRUE(response->body_failure.has_value());
  EXPECT_TRUE(response->body_failure->timed_out) << response->body_failure->text;
}

}  // namespace
}  // namespace vantoro
