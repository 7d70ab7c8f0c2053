#include "network/outbound_policy.hpp"

#include <arpa/inet.h>

#include "kie/kie_config.hpp"
#include "network/text_fill.hpp"
#include "support/text.hpp"

namespace vantoro {
namespace {

bool reads_as_ip_address(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Status check_outbound_url(const ParsedUrl& url) {
  const std::string scheme = url.scheme();
  if (scheme != "https") {
    return fail(AppError::network(fill("出站安全白名单拦截：仅允许 HTTPS 协议（收到 {}）", scheme)));
  }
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
  const std::string host = ascii_lower(*raw_host);
  if (reads_as_ip_address(host) || host == "localhost" || host.ends_with(".local")) {
    return fail(AppError::network(fill("出站安全白名单拦截：禁止访问 IP 或本地地址 {}", host)));
  }
  for (const std::string_view domain : kie_config::kAllowedDomains) {
    if (host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return {};
    }
  }
  return fail(AppError::network(fill("出站安全白名单拦截：域名 {} 不在 Kie.ai 官方白名单内", host)));
}

std::expected<void, std::string> limited_redirect_policy(const ParsedUrl& target, std::size_t requested_so_far) {
  if (requested_so_far > kMaxRequestedUrls) return std::unexpected(std::string("重定向次数过多"));
  if (auto checked = check_outbound_url(target); !checked) return std::unexpected(display_app_error(checked.error()));
  return {};
}

}  // namespace vantoro
