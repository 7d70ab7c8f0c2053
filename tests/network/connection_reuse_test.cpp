// Every call builds its own client, but finished calls leave their open
// connections for later calls of the same kind: counted here by the TCP
// connections the fake service accepted and the tunnels the proxy opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "connect_proxy.hpp"
#include "fake_fixture.hpp"
#include "network/http_client.hpp"

namespace vantoro {
namespace {

class ConnectionReuse : public FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }

  // One call with a client of its own; answers the status.
  int call(HttpMethod method, const std::string& url, const NetworkSettings& network) {
    auto client = build_http_client(network, 10);
    EXPECT_TRUE(client.has_value());
    auto parsed = ParsedUrl::parse(url);
    EXPECT_TRUE(parsed.has_value());
    HttpRequest request(method, *parsed, std::string("key-1234"));
    if (method == HttpMethod::Post) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = R"({"model":"m","input":{}})";
    }
    auto answer = client->fetch(request);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().text);
    return answer ? answer->head.status : 0;
  }
};

TEST_F(ConnectionReuse, CallsWithoutABodyReuseConnectionsAndRequestsWithABodyNever) {
  const std::string credit = "https://api.kie.ai" + std::string(fake_kie::kCreditPath);
  const std::string create = "https://api.kie.ai" + std::string(fake_kie::kCreateTaskPath);
  server_->put_file("/r.png", fake_kie::make_png(8, 8), "image/png");
  const std::string image = "https://tempfile.aiquickdraw.com/r.png";
  struct Step {
    HttpMethod method;
    const std::string& url;
    std::size_t connections_after;
  };
  const Step steps[] = {
      {HttpMethod::Get, credit, 1},  {HttpMethod::Get, credit, 1},  // the first call's connection
      {HttpMethod::Post, create, 2},                                // a task creation opens its own
      {HttpMethod::Post, create, 3},                                // and so does the next one
      {HttpMethod::Get, credit, 3},                                 // a query takes an idle one again
      {HttpMethod::Get, image, 4},                                  // another host: a connection of its own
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
  const std::string credit = "https://api.kie.ai" + std::string(fake_kie::kCreditPath);

  EXPECT_EQ(call(HttpMethod::Get, credit, direct_), 200);
  EXPECT_TRUE(proxy.records().empty());
  // The proxy is chosen now: the direct connection is not used for it.
  EXPECT_EQ(call(HttpMethod::Get, credit, manual), 200);
  EXPECT_EQ(proxy.records().size(), 1u);
  EXPECT_EQ(call(HttpMethod::Get, credit, manual), 200);
  EXPECT_EQ(proxy.records().size(), 1u) << "the tunnel serves the next call through the same proxy";
  // Back to direct: nothing more goes through the proxy.
  EXPECT_EQ(call(HttpMethod::Get, credit, direct_), 200);
  EXPECT_EQ(proxy.records().size(), 1u);
  EXPECT_EQ(server_->requests_to(fake_kie::kCreditPath).size(), 4u);
}

}  // namespace
}  // namespace vantoro
