#pragma once
// Where the image service lives. These are the only places that name its
// hosts and domains; the outbound allow-list, the gateway and the
// connectivity probe all read them from here.
#include <array>
#include <string>
#include <string_view>

#include "network/outbound_policy.hpp"

namespace vantoro::kie_config {

// The service's API host, inside the service's own domain.
inline constexpr std::string_view kApiHost = "api.kie.ai";
inline constexpr std::string_view kServiceDomain = "kie.ai";

// The host that takes reference-image uploads, inside the upload domain.
inline constexpr std::string_view kUploadHost = "kieai.redpandaai.co";
inline constexpr std::string_view kUploadDomain = "redpandaai.co";

// The domain that serves finished images.
inline constexpr std::string_view kResultImageDomain = "aiquickdraw.com";

// Every host a request may reach must be a subdomain of one of these.
inline constexpr std::array<std::string_view, 3> kAllowedDomains = {kServiceDomain, kUploadDomain, kResultImageDomain};

// The allow-list that every client of the service's calls is handed, and
// that every URL the service hands back must pass.
inline OutboundPolicy outbound_allow_list() {
  return OutboundPolicy::allow_list(std::vector<std::string>(kAllowedDomains.begin(), kAllowedDomains.end()),
                                    "Kie.ai 官方白名单");
}

}  // namespace vantoro::kie_config
