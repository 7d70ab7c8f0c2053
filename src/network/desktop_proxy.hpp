#pragma once
// The desktop's own proxy settings (GNOME and the other desktops that GIO's
// proxy resolver knows), for the "system" proxy mode when the environment
// names no proxy.
#include <optional>
#include <string>
#include <string_view>

namespace vantoro {

// The proxy the desktop names for `url`, as a libcurl proxy address; none for
// a direct connection or when the desktop has no proxy settings.
std::optional<std::string> desktop_proxy_for(std::string_view url);

}  // namespace vantoro
