// Calls on one event loop: each builds its own client, finished calls leave
// their open connections for later calls of the same kind (counted here by the
// TCP connections the fake service accepted and the tunnels the proxy opened),
// and calls that wait for the service hold no thread.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <string>

#include "connect_proxy.hpp"
#include "fake_fixture.hpp"
#include "kie/kie_config.hpp"
#include "network/http_client.hpp"

namespace vantoro {
namespace {

using Answer = std::expected<HttpResponse, HttpFailure>;

asio::awaitable<Answer> fetch_with(HttpClient client, HttpRequest request) {
  auto fetch = client.async_fetch(request);
  co_return co_await std::move(fetch);
}

class ConnectionReuse : public FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    loop_.emplace(1);
  }
  void TearDown() override {
    loop_.reset();  // its connections end before the service does
    FakeServiceTest::TearDown();
  }

  // Starts one call with a client of its own on the test's loop; `answer`
  // receives its outcome once the loop has run.
  void start(HttpMethod method, const std::string& url, const NetworkSettings& network, std::optional<Answer>& answer) {
    auto client = build_http_client(network, 10, kie_config::outbound_allow_list());
    ASSERT_TRUE(client.has_value());
    auto parsed = ParsedUrl::parse(url);
    ASSERT_TRUE(parsed.has_value());
    HttpRequest request(method, *parsed, std::string("key-1234"));
    if (method == HttpMethod::Post) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = R"({"model":"m","input":{}})";
    }
    asio::co_spawn(*loop_, fetch_with(std::move(*client), std::move(request)),
                   [&answer](std::exception_ptr, Answer a) { answer = std::move(a); });
  }
  void run() {
    loop_->restart();
    loop_->run();
  }
  // One call on its own; answers the status.
  int call(HttpMethod method, const std::string& url, const NetworkSettings& network) {
    std::optional<Answer> answer;
    start(method, url, network, answer);
    run();
    EXPECT_TRUE(answer && answer->has_value()) << (answer && !answer->has_value() ? answer->error().text : "");
    return answer && answer->has_value() ? (*answer)->head.status : 0;
  }

  std::optional<asio::io_context> loop_;
  const std::string credit_ = "https://api.kie.ai" + std::string(fake_kie::kCreditPath);
  const std::string create_ = "https://api.kie.ai" + std::string(fake_kie::kCreateTaskPath);
};

TEST_F(ConnectionReuse, CallsWithoutABodyReuseConnectionsAndRequestsWithABodyNever) {
  server_->put_file("/r.png", fake_kie::make_png(8, 8), "image/png");
  const std::string image = "https://tempfile.aiquickdraw.com/r.png";
  struct Step {
    HttpMethod method;
    const std::string& url;
    std::size_t connections_after;
  };
  const Step steps[] = {
      {HttpMethod::Get, credit_, 1},  {HttpMethod::Get, credit_, 1},  // the first call's connection
      {HttpMethod::Post, create_, 2},                                 // a task creation opens its own
      {HttpMethod::Post, create_, 3},                                 // and so does the next one
      {HttpMethod::Get, credit_, 3},                                  // a query takes an idle one again
      {HttpMethod::Get, image, 4},                                    // another host: a connection of its own
      {HttpMethod::Get, image, 4},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(call(steps[i].method, steps[i].url, direct_), 200);
    EXPECT_EQ(server_->connection_count(), steps[i].connections_after);
  }
  EXPECT_EQ(server_->requests_to(fake_kie::kCreateTaskPath).size(), 2u);
}

TEST_F(ConnectionReuse, AChangedProxyChoiceIsNotServedByAnEarlierConnection) {
  testing::ConnectProxy proxy(server_->port());
  const NetworkSettings manual{ProxyMode::Manual, proxy.address()};

  EXPECT_EQ(call(HttpMethod::Get, credit_, direct_), 200);
  EXPECT_TRUE(proxy.records().empty());
  // The proxy is chosen now: the direct connection is not used for it.
  EXPECT_EQ(call(HttpMethod::Get, credit_, manual), 200);
  EXPECT_EQ(proxy.records().size(), 1u);
  EXPECT_EQ(call(HttpMethod::Get, credit_, manual), 200);
  EXPECT_EQ(proxy.records().size(), 1u) << "the tunnel serves the next call through the same proxy";
  // Back to direct: nothing more goes through the proxy.
  EXPECT_EQ(call(HttpMethod::Get, credit_, direct_), 200);
  EXPECT_EQ(proxy.records().size(), 1u);
  EXPECT_EQ(server_->requests_to(fake_kie::kCreditPath).size(), 4u);
}

TEST_F(ConnectionReuse, CallsThatWaitForTheServiceHoldNoThread) {
  // Twelve calls on a loop that one thread runs, the service slow to answer:
  // it sees them all at once, and each is sent once.
  server_->set_latency(std::chrono::milliseconds(1500));
  constexpr std::size_t kCalls = 12;
  std::vector<std::optional<Answer>> answers(kCalls);
  for (std::size_t i = 0; i < kCalls; ++i)
    start(i % 2 == 0 ? HttpMethod::Get : HttpMethod::Post, i % 2 == 0 ? credit_ : create_, direct_, answers[i]);
  run();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer && answer->has_value()) << (answer && !answer->has_value() ? answer->error().text : "");
    EXPECT_EQ((*answer)->head.status, 200);
  }
  EXPECT_EQ(server_->peak_concurrent_requests(), kCalls);
  EXPECT_EQ(server_->requests_to(fake_kie::kCreditPath).size(), kCalls / 2);
  EXPECT_EQ(server_->requests_to(fake_kie::kCreateTaskPath).size(), kCalls / 2);
}

}  // namespace
}  // namespace vantoro
