#pragma once
// The outbound allow-list and the redirect rule. Every URL that the service
// hands back (an uploaded image's link, a result image's address) and every
// redirect target must pass check_outbound_url before anything is fetched.
#include <cstddef>
#include <expected>
#include <string>

#include "error/app_error.hpp"
#include "network/url.hpp"

namespace vantoro {

// Only https, no credentials, the default port, a named host (no address
// literal, no localhost, no .local) that is a subdomain of one of the
// service's domains. Every error is of kind Network; the first failing rule
// gives its message.
Status check_outbound_url(const ParsedUrl& url);

// Most URLs one request chain may have requested when another redirect
// arrives: the first request and three redirects.
inline constexpr std::size_t kMaxRequestedUrls = 3;

// Decides a redirect to `target` after `requested_so_far` URLs (the first
// request included) of this chain: follow (a value), or stop with the text
// that fails the request.
std::expected<void, std::string> limited_redirect_policy(const ParsedUrl& target, std::size_t requested_so_far);

}  // namespace vantoro
