#pragma once
// The outbound allow-list and the redirect rule. A client is handed its
// allow-list by its caller (the caller knows which hosts its calls may reach);
// every redirect target must pass it, and every URL that a service hands back
// (an uploaded image's link, a result image's address) is checked against it
// before anything is fetched.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "network/url.hpp"

namespace vantoro {

class OutboundPolicy {
 public:
  // Only https, no credentials, the default port, a named host (no address
  // literal, no localhost, no .local) that is a subdomain of one of
  // `domains`. `list_name` names the list in the refusal of any other host
  // ("… 不在 <list_name>内").
  static OutboundPolicy allow_list(std::vector<std::string> domains, std::string list_name);
  // Any https URL: for hosts that are configured rather than handed back by
  // a service (the release server of the updater).
  static OutboundPolicy https_only();

  // The allow-list of no domain: every host is refused.
  OutboundPolicy() = default;

  // Every error is of kind Network; the first failing rule gives its message.
  Status check(const ParsedUrl& url) const;

  // Decides a redirect to `target` after `requested_so_far` URLs (the first
  // request included) of this chain: follow (a value), or stop with the text
  // that fails the request.
  std::expected<void, std::string> redirect_verdict(const ParsedUrl& target, std::size_t requested_so_far) const;

 private:
  bool https_only_ = false;
  std::vector<std::string> domains_;
  std::string list_name_;
};

// Most URLs one request chain may have requested when another redirect
// arrives: the first request and three redirects.
inline constexpr std::size_t kMaxRequestedUrls = 3;

}  // namespace vantoro
