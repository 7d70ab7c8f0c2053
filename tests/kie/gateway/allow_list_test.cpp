// The service's outbound allow-list: the hosts its calls may reach.
#include "kie/kie_config.hpp"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

constexpr const char* kPass = "";

struct AllowCase {
  const char* url;
  const char* error;  // empty: the URL passes
};

class AllowList : public ::testing::TestWithParam<AllowCase> {};

TEST_P(AllowList, FirstFailingRuleGivesItsMessage) {
  const auto& c = GetParam();
  auto url = ParsedUrl::parse(c.url);
  ASSERT_TRUE(url.has_value()) << c.url << ": " << url.error();
  const Status result = kie_config::outbound_allow_list().check(*url);
  if (std::string_view(c.error).empty()) {
    EXPECT_TRUE(result.has_value()) << c.url << ": " << result.error().message;
  } else {
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().kind, AppErrorKind::Network);
    EXPECT_EQ(result.error().message, c.error) << c.url;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllowList,
    ::testing::Values(
        // The service's hosts and the result-image domain.
        AllowCase{"https://api.kie.ai/api/v1/chat/credit", kPass},
        AllowCase{"https://kieai.redpandaai.co/api/file-stream-upload", kPass},
        AllowCase{"https://tempfile.redpandaai.co/kieai/a.png", kPass},
        AllowCase{"https://tempfile.aiquickdraw.com/images/a.png?x=1", kPass}, AllowCase{"https://API.KIE.AI/x", kPass},
        AllowCase{"https://api.kie.ai:443/x", kPass}, AllowCase{"https://@api.kie.ai/x", kPass},
        // Rule 1: scheme, before anything else.
        AllowCase{"http://api.kie.ai/x", "出站安全白名单拦截：仅允许 HTTPS 协议（收到 http）"},
        AllowCase{"HTTP://api.kie.ai/x", "出站安全白名单拦截：仅允许 HTTPS 协议（收到 http）"},
        AllowCase{"ftp://user:pw@127.0.0.1:21/", "出站安全白名单拦截：仅允许 HTTPS 协议（收到 ftp）"},
        // Rule 2: credentials, before the port and the host.
        AllowCase{"https://user@api.kie.ai/", "出站安全白名单拦截：URL 不允许携带凭据信息"},
        AllowCase{"https://user:pw@api.kie.ai/", "出站安全白名单拦截：URL 不允许携带凭据信息"},
        AllowCase{"https://:pw@api.kie.ai/", "出站安全白名单拦截：URL 不允许携带凭据信息"},
        AllowCase{"https://user@127.0.0.1:8443/", "出站安全白名单拦截：URL 不允许携带凭据信息"},
        // Rule 3: port, before the host.
        AllowCase{"https://api.kie.ai:8443/x", "出站安全白名单拦截：不允许非标准端口 8443"},
        AllowCase{"https://127.0.0.1:8443/", "出站安全白名单拦截：不允许非标准端口 8443"},
        AllowCase{"https://api.kie.ai:80/x", "出站安全白名单拦截：不允许非标准端口 80"},
        // Rules 5 and 6: address literals and local names.
        AllowCase{"https://127.0.0.1/", "出站安全白名单拦截：禁止访问 IP 或本地地址 127.0.0.1"},
        AllowCase{"https://8.8.8.8/x", "出站安全白名单拦截：禁止访问 IP 或本地地址 8.8.8.8"},
        AllowCase{"https://2130706433/", "出站安全白名单拦截：禁止访问 IP 或本地地址 127.0.0.1"},
        AllowCase{"https://localhost/", "出站安全白名单拦截：禁止访问 IP 或本地地址 localhost"},
        AllowCase{"https://LocalHost/", "出站安全白名单拦截：禁止访问 IP 或本地地址 localhost"},
        AllowCase{"https://printer.local/", "出站安全白名单拦截：禁止访问 IP 或本地地址 printer.local"},
        AllowCase{"https://api.kie.ai.local/", "出站安全白名单拦截：禁止访问 IP 或本地地址 api.kie.ai.local"},
        // An IPv6 literal keeps its brackets as the URL gives it, so it is no
        // address to rule 5 and falls to the domain rule.
        AllowCase{"https://[::1]/", "出站安全白名单拦截：域名 [::1] 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://[2001:db8::1]/", "出站安全白名单拦截：域名 [2001:db8::1] 不在 Kie.ai 官方白名单内"},
        // Rule 7: only subdomains of the three domains.
        AllowCase{"https://kie.ai/", "出站安全白名单拦截：域名 kie.ai 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://redpandaai.co/", "出站安全白名单拦截：域名 redpandaai.co 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://aiquickdraw.com/", "出站安全白名单拦截：域名 aiquickdraw.com 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://evilkie.ai/", "出站安全白名单拦截：域名 evilkie.ai 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://api.kie.ai.evil.com/",
                  "出站安全白名单拦截：域名 api.kie.ai.evil.com 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://Evil.Example.COM/", "出站安全白名单拦截：域名 evil.example.com 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://api.kie.ai./x", "出站安全白名单拦截：域名 api.kie.ai. 不在 Kie.ai 官方白名单内"},
        AllowCase{"https://evil.com#@api.kie.ai/", "出站安全白名单拦截：域名 evil.com 不在 Kie.ai 官方白名单内"}));

}  // namespace
}  // namespace vantoro
