// The API key, credit and connectivity commands against the fake service.
#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "harness_process.hpp"

namespace vantoro::e2e {
namespace {

// Twelve characters: above the length that is refused below, and long enough for the mask to hide
// the middle four.
constexpr const char* kKey = "abcd1234efgh";

// The steps share one session and depend on their order: the refused key must come before the
// accepted one for the request count to hold.
TEST(ApiKey, SaveFetchMaskAndClear) {
  fake_kie::FakeKieOptions options;
  options.api_key = kKey;
  FakeService fake(options);
  fake.server->set_credits(1280.5);
  TempDir dir;
  Session session(std::vector<std::string>{"--data-dir", dir.path().string()} + fake.flags());

  // Too short after trimming: refused before any request.
  EXPECT_EQ(error_value(session.call("save_kie_api_key", {{"apiKey", "  1234567 "}})),
            json({{"code", "VALIDATION_ERROR"}, {"message", "请输入有效的 Kie.ai API Key"}}));
  EXPECT_EQ(
      error_value(session.call("fetch_kie_credits")),
      json({{"code", "API_KEY_MISSING"}, {"message", "尚未配置 Kie.ai API Key，请先点击顶部「配置算力 Key」填入"}}));
  // Neither refusal so far may reach the network: the short key fails its length check and the
  // credit query stops for want of a key.
  EXPECT_TRUE(fake.server->requests().empty());

  // A key the service refuses is not stored.
  EXPECT_EQ(error_value(session.call("save_kie_api_key", {{"apiKey", "wrong-key-123"}}))["code"], "API_KEY_MISSING");
  EXPECT_EQ(ok_value(session.call("bootstrap_studio"))["apiKey"]["configured"], false);

  // Accepted: stored trimmed, answered with the balance.
  EXPECT_EQ(ok_value(session.call("save_kie_api_key", {{"apiKey", std::string("  ") + kKey + "\t"}})),
            json({{"credits", 1280.5}}));
  // Two calls: the check of the wrong key and the check of the accepted one. The refusals and
  // bootstrap_studio add none.
  const auto credit_calls = fake.server->requests_to(fake_kie::kCreditPath);
  ASSERT_EQ(credit_calls.size(), 2u);
  // The header carries the bare key, so the spaces and the tab were trimmed before the check as
  // well as before storing.
  EXPECT_EQ(credit_calls.back().header("Authorization"), std::string("Bearer ") + kKey);

  // The mask keeps the first and last four characters, so the full key does not go back to the
  // caller.
  EXPECT_EQ(ok_value(session.call("bootstrap_studio"))["apiKey"],
            json({{"configured", true}, {"maskedKey", "abcd••••efgh"}}));
  EXPECT_EQ(ok_value(session.call("fetch_kie_credits")), json({{"credits", 1280.5}}));

  EXPECT_EQ(ok_value(session.call("clear_kie_api_key")), json({{"configured", false}, {"maskedKey", nullptr}}));
  EXPECT_EQ(error_value(session.call("fetch_kie_credits"))["code"], "API_KEY_MISSING");
  EXPECT_EQ(session.finish(), 0);
}

TEST(Connectivity, ProbeOutcomes) {
  fake_kie::FakeKieOptions options;
  options.api_key = kKey;  // the unauthenticated probe is answered 401
  FakeService fake(options);
  const int closed = closed_loopback_port();
  TempDir dir;

  {
    // The block ends this session before the next one opens the same data folder with another
    // route.
    Session session(std::vector<std::string>{"--data-dir", dir.path().string()} + fake.flags());
    // Three spaces count as an empty address, and the check comes before any probe is sent.
    EXPECT_EQ(error_value(session.call("test_network_connectivity",
                                       {{"network", {{"proxyMode", "manual"}, {"manualProxyUrl", "   "}}}})),
              json({{"code", "VALIDATION_ERROR"}, {"message", "手动代理地址不能为空（示例：http://127.0.0.1:7890）"}}));
    EXPECT_TRUE(fake.server->requests().empty());

    // A 401 still counts as reachable: an HTTP answer proves the connection, whatever its status.
    const json reached = ok_value(session.call("test_network_connectivity", {{"network", {{"proxyMode", "direct"}}}}));
    EXPECT_EQ(reached["reachable"], true);
    EXPECT_EQ(reached["statusCode"], 401);
    EXPECT_TRUE(reached["latencyMs"].is_number_unsigned());
    // The latency differs on each run, so the expected text is built from the number reported
    // beside it.
    EXPECT_EQ(reached["detail"],
              "Kie.ai 官方接口连通正常（耗时 " + std::to_string(reached["latencyMs"].get<std::uint64_t>()) + " ms）");
    const auto probes = fake.server->requests_to(fake_kie::kCreditPath);
    ASSERT_EQ(probes.size(), 1u);
    // The probe sends no key, which is why the service answers 401.
    EXPECT_FALSE(probes[0].header("Authorization").has_value());
    EXPECT_EQ(session.finish(), 0);
  }

  // Nothing listens where the API host is sent.
  Session session({"--data-dir", dir.path().string(), "--ca-file", fake.server->ca_file().string(), "--connect-to",
                   "api.kie.ai:443:127.0.0.1:" + std::to_string(closed)});
  // A failed probe is still a successful command: the failure shows in the fields, not as an error
  // value.
  const json unreachable =
      ok_value(session.call("test_network_connectivity", {{"network", {{"proxyMode", "direct"}}}}));
  EXPECT_EQ(unreachable["reachable"], false);
  EXPECT_TRUE(unreachable["statusCode"].is_null());
  EXPECT_TRUE(unreachable["latencyMs"].is_number_unsigned());
  const std::string detail = unreachable["detail"];
  const std::string head = "无法连接 api.kie.ai：";
  const std::string tail = "（如在国内网络受阻，请开启系统代理或指定本地代理端口）";
  // The reason in the middle depends on the system, so only the fixed head and tail are compared.
  EXPECT_EQ(detail.rfind(head, 0), 0u) << detail;
  // Strictly greater, so some reason stands between the two. It also keeps the subtraction below
  // from wrapping.
  ASSERT_GT(detail.size(), head.size() + tail.size()) << detail;
  EXPECT_EQ(detail.substr(detail.size() - tail.size()), tail) << detail;
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace vantoro::e2e
