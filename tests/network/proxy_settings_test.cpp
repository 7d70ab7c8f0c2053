// The proxy choice as it shapes a client, and the client's fixed set-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kie/kie_config.hpp"
#include "network/http_client.hpp"

namespace vantoro {
namespace {

using Proxy = HttpClientBuilder::Proxy;

struct ProxyCase {
  ProxyMode mode;
  const char* address;
  Proxy proxy;            // when accepted
  const char* proxy_url;  // when accepted
  const char* error;      // Validation message prefix; empty when accepted
};

class ProxySettings : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxySettings, ModeAndAddress) {
  const auto& c = GetParam();
  auto builder = apply_proxy_settings(HttpClientBuilder{}, NetworkSettings{c.mode, c.address});
  if (std::string_view(c.error).empty()) {
    ASSERT_TRUE(builder.has_value()) << builder.error().message;
    EXPECT_EQ(builder->proxy, c.proxy);
    EXPECT_EQ(builder->proxy_url, c.proxy_url);
  } else {
    ASSERT_FALSE(builder.has_value());
    EXPECT_EQ(builder.error().kind, AppErrorKind::Validation);
    EXPECT_THAT(builder.error().message, ::testing::StartsWith(c.error));
    EXPECT_THAT(builder.error().message, ::testing::Not(::testing::HasSubstr("secret")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySettings,
    ::testing::Values(
        // "system" and "direct" never look at the address.
        ProxyCase{ProxyMode::System, "not a proxy ::", Proxy::System, "", ""},
        ProxyCase{ProxyMode::Direct, "not a proxy ::", Proxy::None, "", ""},
        ProxyCase{ProxyMode::Manual, "   ", Proxy::Only, "", "手动代理地址不能为空（示例：http://127.0.0.1:7890）"},
        ProxyCase{ProxyMode::Manual, "", Proxy::Only, "", "手动代理地址不能为空（示例：http://127.0.0.1:7890）"},
        ProxyCase{ProxyMode::Manual, " http://127.0.0.1:7890 \u3000", Proxy::Only, "http://127.0.0.1:7890/", ""},
        ProxyCase{ProxyMode::Manual, "127.0.0.1:7890", Proxy::Only, "http://127.0.0.1:7890/", ""},
        ProxyCase{ProxyMode::Manual, "socks5h://proxy.lan:1080", Proxy::Only, "socks5h://proxy.lan:1080/", ""},
        ProxyCase{ProxyMode::Manual, "http://user:secret@proxy.lan:8080", Proxy::Only,
                  "http://user:secret@proxy.lan:8080/", ""},
        ProxyCase{ProxyMode::Manual, " http://127.0.0.1:99999 ", Proxy::Only, "",
                  "代理地址格式无效（http://127.0.0.1:99999）："},
        ProxyCase{ProxyMode::Manual, "ftp://proxy.lan:21", Proxy::Only, "",
                  "代理地址格式无效（ftp://proxy.lan:21）：不支持的代理协议 ftp"},
        ProxyCase{ProxyMode::Manual, "http://proxy.lan:8080/path", Proxy::Only, "",
                  "代理地址格式无效（http://proxy.lan:8080/path）："},
        // The address is echoed with its credentials masked.
        ProxyCase{ProxyMode::Manual, "http://user:secret@bad host:1", Proxy::Only, "",
                  "代理地址格式无效（http://***:***@bad host:1）："},
        ProxyCase{ProxyMode::Manual, "secret@bad host:1", Proxy::Only, "", "代理地址格式无效（***@bad host:1）："}));

TEST(ProxyMask, HidesUserInformationOnly) {
  EXPECT_EQ(mask_proxy_credentials("http://u:p@h:1/x@y"), "http://***:***@h:1/x@y");
  EXPECT_EQ(mask_proxy_credentials("socks5://u@h"), "socks5://***@h");
  EXPECT_EQ(mask_proxy_credentials("http://h:1"), "http://h:1");
  EXPECT_EQ(mask_proxy_credentials("u:p@w@h"), "***:***@h");
}

TEST(HttpClientSetUp, TimeOutsUserAgentAndProxy) {
  auto client = build_http_client(NetworkSettings{ProxyMode::Direct, ""}, 15, kie_config::outbound_allow_list());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->settings().timeout, std::chrono::seconds(15));
  EXPECT_EQ(client->settings().connect_timeout, std::chrono::seconds(12));
  EXPECT_EQ(client->settings().user_agent, "Vantoro-Desktop/0.1.2");
  EXPECT_EQ(client->settings().proxy, Proxy::None);

  auto refused = build_http_client(NetworkSettings{ProxyMode::Manual, " "}, 10, kie_config::outbound_allow_list());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError::validation("手动代理地址不能为空（示例：http://127.0.0.1:7890）"));
}

TEST(HttpErrors, TimeOutHasItsOwnText) {
  EXPECT_EQ(app_error_from_http_error({"Operation timed out after 10 milliseconds", true}),
            AppError::network("连接超时，请检查网络或代理设置"));
  EXPECT_EQ(app_error_from_http_error({"Could not resolve host: api.kie.ai", false}),
            AppError::network("Could not resolve host: api.kie.ai"));
}

}  // namespace
}  // namespace vantoro
