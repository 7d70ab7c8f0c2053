#pragma once
// The user's application settings: AppSettings (the whole set), ProxyMode and
// NetworkSettings (the proxy part that the connectivity test takes).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.hpp"
#include "model/json_writer.hpp"

namespace vantoro {

// How outgoing web requests find a proxy. Written as its name.
enum class ProxyMode : std::uint8_t {
  System,  // "system": the operating system's proxy settings (the default)
  Direct,  // "direct": no proxy
  Manual,  // "manual": every request through the proxy at manualProxyUrl
};

// Keys in writing order: theme, proxyMode, manualProxyUrl, autoExportEnabled,
// autoExportDir, preferredRatios, hasCustomizedRatios. The first six are
// required on reading; hasCustomizedRatios defaults to false.
struct AppSettings {
  std::string theme;
  ProxyMode proxy_mode = ProxyMode::System;
  std::string manual_proxy_url;
  bool auto_export_enabled = false;
  std::string auto_export_dir;
  std::vector<std::string> preferred_ratios;
  bool has_customized_ratios = false;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::string_view kDefaultManualProxyUrl = "http://127.0.0.1:7890";

// Keys: proxyMode (default system), manualProxyUrl (default
// "http://127.0.0.1:7890"). Read only, never written.
struct NetworkSettings {
  ProxyMode proxy_mode = ProxyMode::System;
  std::string manual_proxy_url = std::string(kDefaultManualProxyUrl);

  bool operator==(const NetworkSettings&) const = default;
};

// "system", "direct" or "manual".
std::string_view proxy_mode_name(ProxyMode mode);
// Exact, case-sensitive; else "unknown variant `x`, expected one of `system`, `direct`, `manual`".
ReadResult<ProxyMode> proxy_mode_from_name(std::string_view name);
// The single-key object form {"manual": null}.
ReadResult<ProxyMode> proxy_mode_from_json_map(const nlohmann::json& value);
// Either form: a name string or a single-key object; else "expected string or map".
ReadResult<ProxyMode> proxy_mode_from_json_value(const nlohmann::json& value);

void write_json(std::string& out, ProxyMode mode);
void write_json(std::string& out, const AppSettings& settings);

// Value readers of the `settings` argument. `_value` takes either form.
ReadResult<AppSettings> app_settings_from_json_object(const nlohmann::json& value);
ReadResult<AppSettings> app_settings_from_json_array(const nlohmann::json& value);
ReadResult<AppSettings> app_settings_from_json_value(const nlohmann::json& value);

// Value readers of the `network` argument.
ReadResult<NetworkSettings> network_settings_from_json_object(const nlohmann::json& value);
ReadResult<NetworkSettings> network_settings_from_json_array(const nlohmann::json& value);
ReadResult<NetworkSettings> network_settings_from_json_value(const nlohmann::json& value);

}  // namespace vantoro
