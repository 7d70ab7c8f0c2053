#pragma once
// Where the image service lives. These are the only places that name its
// hosts and domains; the outbound allow-list, the gateway and the
// connectivity probe all read them from here.
#include <array>
#include <string_view>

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

}  // namespace vantoro::kie_config
