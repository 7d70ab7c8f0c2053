#include "network/desktop_proxy.hpp"

#ifdef VANTORO_HAVE_GIO
#include <gio/gio.h>
#endif

namespace vantoro {

#ifdef VANTORO_HAVE_GIO
std::optional<std::string> desktop_proxy_for(std::string_view url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return std::nullopt;
  const std::string text(url);
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, text.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  if (proxies[0] != nullptr) {
    std::string first(proxies[0]);
    if (first.starts_with("http://") || first.starts_with("https://") || first.starts_with("socks4://") ||
        first.starts_with("socks4a://") || first.starts_with("socks5://")) {
      chosen = std::move(first);
    } else if (first.starts_with("socks://")) {
      chosen = "socks5://" + first.substr(8);
    }
  }
  g_strfreev(proxies);
  return chosen;
}
#else
std::optional<std::string> desktop_proxy_for(std::string_view) { return std::nullopt; }
#endif

}  // namespace vantoro
