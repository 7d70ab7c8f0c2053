/*
 * Judges a parsed URL by rules in a fixed order, so the first broken one supplies the message. A
 * policy comes from a factory or is the default, whose empty list lets no host through. A redirect
 * passes the same check after its count.
 */
#include "network/outbound_policy.hpp"

#include <arpa/inet.h>

#include "network/text_fill.hpp"
#include "support/text.hpp"

namespace vantoro {
namespace {

bool reads_as_ip_address(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

OutboundPolicy OutboundPolicy::allow_list(std::vector<std::string> domains, std::string list_name) {
  OutboundPolicy policy;
  policy.domains_ = std::move(domains);
  policy.list_name_ = std::move(list_name);
  return policy;
}

OutboundPolicy OutboundPolicy::https_only() {
  OutboundPolicy policy;
  policy.https_only_ = true;
  return policy;
}

Status OutboundPolicy::check(const ParsedUrl& url) const {
  const std::string scheme = url.scheme();
  if (scheme != "https") {
    return fail(AppError::network(fill("出站安全白名单拦截：仅允许 HTTPS 协议（收到 {}）", scheme)));
  }
  // Such a policy ends here: credentials, port and host are not looked at.
  if (https_only_) return {};
  const auto user = url.user();
  const auto password = url.password();
  if ((user && !user->empty()) || (password && !password->empty())) {
    return fail(AppError::network("出站安全白名单拦截：URL 不允许携带凭据信息"));
  }
  if (const auto port = url.port(); port && *port != "443") {
    return fail(AppError::network(fill("出站安全白名单拦截：不允许非标准端口 {}", *port)));
  }
  const auto raw_host = url.host();
  if (!raw_host || raw_host->empty()) return fail(AppError::network("URL 缺少主机名"));
  // The listed domains are compared as given, so they must be in lower case to match.
  const std::string host = ascii_lower(*raw_host);
  if (reads_as_ip_address(host) || host == "localhost" || host.ends_with(".local")) {
    return fail(AppError::network(fill("出站安全白名单拦截：禁止访问 IP 或本地地址 {}", host)));
  }
  for (const std::string_view domain : domains_) {
    // With example.com listed, a.example.com (13 characters against 11) has its dot at index 1 and
    // passes. badexample.com has a d before the suffix, and example.com itself is too short, so
    // both are refused.
    if (host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return {};
    }
  }
  return fail(AppError::network(fill("出站安全白名单拦截：域名 {} 不在 {}内", host, list_name_)));
}

std::expected<void, std::string> OutboundPolicy::redirect_verdict(const ParsedUrl& target,
                                                                  std::size_t requested_so_far) const {
  // The third redirect arrives with 3 URLs requested and is still judged; the fourth arrives with
  // 4 and is stopped.
  if (requested_so_far > kMaxRequestedUrls) return std::unexpected(std::string("重定向次数过多"));
  if (auto checked = check(target); !checked) return std::unexpected(display_app_error(checked.error()));
  return {};
}

}  // namespace vantoro
