// The outbound allow-list and the redirect limit.
#include "network/outbound_policy.hpp"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

constexpr const char* kPass = "";

// The rules of one allow-list; the service's own list and its cases are tested
// with the gateway.
OutboundPolicy kie_list() { return OutboundPolicy::allow_list({"kie.ai"}, "Kie.ai 官方白名单"); }

struct PolicyCase {
  const char* url;
  const char* error;  // empty: the URL passes
};

TEST(OutboundPolicy, HttpsOnlyTakesAnyHostOfAnHttpsUrl) {
  const PolicyCase cases[] = {
      {"https://updates.example.com/latest.json", kPass},
      {"https://127.0.0.1:8443/x", kPass},
      {"HTTPS://Mirror.Example.org/vantoro", kPass},
      {"http://updates.example.com/latest.json", "出站安全白名单拦截：仅允许 HTTPS 协议（收到 http）"},
      {"ftp://updates.example.com/", "出站安全白名单拦截：仅允许 HTTPS 协议（收到 ftp）"},
  };
  for (const auto& c : cases) {
    auto url = ParsedUrl::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    const Status result = OutboundPolicy::https_only().check(*url);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(result.has_value()) << c.url << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.url;
      EXPECT_EQ(result.error().message, c.error) << c.url;
    }
  }
}

TEST(OutboundPolicy, ListOfNoDomainRefusesEveryHost) {
  auto url = ParsedUrl::parse("https://api.kie.ai/x");
  ASSERT_TRUE(url.has_value());
  EXPECT_FALSE(OutboundPolicy().check(*url).has_value());
  EXPECT_TRUE(kie_list().check(*url).has_value());
}

struct RedirectCase {
  const char* target;
  std::size_t requested_so_far;
  const char* error;  // empty: follow
};

class RedirectLimit : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectLimit, CountFirstThenAllowList) {
  const auto& c = GetParam();
  auto url = ParsedUrl::parse(c.target);
  ASSERT_TRUE(url.has_value());
  const auto verdict = kie_list().redirect_verdict(*url, c.requested_so_far);
  if (std::string_view(c.error).empty()) {
    EXPECT_TRUE(verdict.has_value()) << verdict.error();
  } else {
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectLimit,
    ::testing::Values(
        RedirectCase{"https://cdn.kie.ai/a", 1, ""}, RedirectCase{"https://cdn.kie.ai/a", 3, ""},
        RedirectCase{"https://cdn.kie.ai/a", 4, "重定向次数过多"},
        RedirectCase{"http://127.0.0.1/", 4, "重定向次数过多"},
        RedirectCase{"http://cdn.kie.ai/a", 2, "网络请求失败：出站安全白名单拦截：仅允许 HTTPS 协议（收到 http）"},
        RedirectCase{"https://evil.example.com/", 1,
                     "网络请求失败：出站安全白名单拦截：域名 evil.example.com 不在 Kie.ai 官方白名单内"}));

}  // namespace
}  // namespace vantoro
