/*
 * Reads and writes the settings records as JSON. Reading goes through the field tables and the
 * record engine, with the accepted JSON shape as the only difference between the readers of one
 * record, while writing spells out its keys by hand. Proxy modes pass through one name table in
 * both directions here, so a mode is written under the same name that the lookup accepts.
 */
#include "model/settings.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "model/record_engine.hpp"

namespace vantoro {

namespace {
using record_engine::FieldDesc;
using record_engine::RecordDesc;
using record_engine::Shape;

// A new required key would make settings JSON saved without it fail to read, so
// hasCustomizedRatios is optional and stays false when absent.
const FieldDesc kAppSettingsFields[] = {
    VANTORO_FIELD(AppSettings, theme, "theme", Text, true),
    VANTORO_FIELD(AppSettings, proxy_mode, "proxyMode", ProxyMode, true),
    VANTORO_FIELD(AppSettings, manual_proxy_url, "manualProxyUrl", Text, true),
    VANTORO_FIELD(AppSettings, auto_export_enabled, "autoExportEnabled", Bool, true),
    VANTORO_FIELD(AppSettings, auto_export_dir, "autoExportDir", Text, true),
    VANTORO_FIELD(AppSettings, preferred_ratios, "preferredRatios", TextList, true),
    VANTORO_FIELD(AppSettings, has_customized_ratios, "hasCustomizedRatios", Bool, false),
};
const RecordDesc kAppSettings = record_engine::make_record_desc<AppSettings>("AppSettings", kAppSettingsFields);

// Both keys are optional: an empty object gives the struct's own defaults, System and
// kDefaultManualProxyUrl.
const FieldDesc kNetworkSettingsFields[] = {
    VANTORO_FIELD(NetworkSettings, proxy_mode, "proxyMode", ProxyMode, false),
    VANTORO_FIELD(NetworkSettings, manual_proxy_url, "manualProxyUrl", Text, false),
};
const RecordDesc kNetworkSettings =
    record_engine::make_record_desc<NetworkSettings>("NetworkSettings", kNetworkSettingsFields);

// Indexed by the enumerator's number, so the order must follow ProxyMode: Manual is 2 and finds
// "manual".
constexpr std::array<std::string_view, 3> kProxyModeNames = {"system", "direct", "manual"};
}  // namespace

// The mode must be one of the three enumerators, because its number is used as the index with no
// range check.
std::string_view proxy_mode_name(ProxyMode mode) { return kProxyModeNames[static_cast<std::size_t>(mode)]; }

ReadResult<ProxyMode> proxy_mode_from_name(std::string_view name) {
  for (std::size_t k = 0; k < kProxyModeNames.size(); ++k) {
    // The position is the enumerator: "direct" matches at k = 1 and gives ProxyMode::Direct.
    if (kProxyModeNames[k] == name) return static_cast<ProxyMode>(k);
  }
  return std::unexpected("unknown variant `" + std::string(name) + "`, expected one of `system`, `direct`, `manual`");
}

ReadResult<ProxyMode> proxy_mode_from_json_map(const nlohmann::json& value) {
  // A plain name string is turned away here, though proxy_mode_from_json_value would take it.
  if (!value.is_object()) return std::unexpected("invalid type: " + record_engine::describe(value) + ", expected map");
  return proxy_mode_from_json_value(value);
}

ReadResult<ProxyMode> proxy_mode_from_json_value(const nlohmann::json& value) {
  // A starting value only: when the read fails, the error is returned and this System never
  // reaches the caller.
  ProxyMode mode = ProxyMode::System;
  auto st = record_engine::read_value(value, record_engine::FieldKind::ProxyMode, nullptr, &mode);
  if (!st) return std::unexpected(std::move(st.error()));
  return mode;
}

void write_json(std::string& out, ProxyMode mode) { write_json_string(out, proxy_mode_name(mode)); }

void write_json(std::string& out, const AppSettings& s) {
  // The order of these calls is the order of the keys in the output. Each key must match its row
  // in kAppSettingsFields, or the written settings could not be read back.
  ObjectWriter(out)
      .field("theme", s.theme)
      .field("proxyMode", s.proxy_mode)
      .field("manualProxyUrl", s.manual_proxy_url)
      .field("autoExportEnabled", s.auto_export_enabled)
      .field("autoExportDir", s.auto_export_dir)
      .field("preferredRatios", s.preferred_ratios)
      .field("hasCustomizedRatios", s.has_customized_ratios)
      .end();
}

ReadResult<AppSettings> app_settings_from_json_object(const nlohmann::json& value) {
  // The shape narrows what is accepted; the field table, and with it the required keys, stays the
  // same for all three readers.
  return record_engine::read_record_value<AppSettings>(value, kAppSettings, Shape::ObjectOnly);
}
ReadResult<AppSettings> app_settings_from_json_array(const nlohmann::json& value) {
  return record_engine::read_record_value<AppSettings>(value, kAppSettings, Shape::ArrayOnly);
}
ReadResult<AppSettings> app_settings_from_json_value(const nlohmann::json& value) {
  return record_engine::read_record_value<AppSettings>(value, kAppSettings);
}

ReadResult<NetworkSettings> network_settings_from_json_object(const nlohmann::json& value) {
  return record_engine::read_record_value<NetworkSettings>(value, kNetworkSettings, Shape::ObjectOnly);
}
ReadResult<NetworkSettings> network_settings_from_json_array(const nlohmann::json& value) {
  return record_engine::read_record_value<NetworkSettings>(value, kNetworkSettings, Shape::ArrayOnly);
}
ReadResult<NetworkSettings> network_settings_from_json_value(const nlohmann::json& value) {
  return record_engine::read_record_value<NetworkSettings>(value, kNetworkSettings);
}

}  // namespace vantoro
