// The application settings row (id 1).
#include <system_error>

#include "model/json_reader.hpp"
#include "model/json_writer.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/files/managed_files.hpp"

namespace vantoro {

namespace {

constexpr std::string_view kAutoExportFolderBlankMessage = "开启自动同步导出前，请先选择一个有效的本地导出文件夹";

// Text other than "direct" or "manual" reads as System, the column's default, so an unknown value
// doesn't make the settings unreadable. The two words have to match what proxy_mode_name gives
// when saving, or a saved mode would come back as System.
ProxyMode proxy_mode_from_column(std::string_view text) {
  if (text == "direct") return ProxyMode::Direct;
  if (text == "manual") return ProxyMode::Manual;
  return ProxyMode::System;
}

}  // namespace

Result<AppSettings> WorkspaceStore::load_app_settings() {
  return with_conn([](sqlite::Connection& conn) -> Result<AppSettings> {
    // The getters below read by position, so the order of this column list and their indexes 0 to
    // 6 must change together.
    auto st = conn.prepare(
        "SELECT theme, proxy_mode, manual_proxy_url, auto_export_enabled, auto_export_dir, "
        "preferred_ratios_json, has_customized_ratios FROM app_settings WHERE id = 1");
    if (!st) return fail(std::move(st.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    // The schema script inserts row 1, so its absence is reported as a storage error and not
    // replaced by default settings.
    if (!*row) return fail(AppError::storage("Query returned no rows"));

    AppSettings s;
    auto theme = st->text(0);
    if (!theme) return fail(std::move(theme.error()));
    auto proxy = st->text(1);
    if (!proxy) return fail(std::move(proxy.error()));
    auto manual = st->text(2);
    if (!manual) return fail(std::move(manual.error()));
    auto enabled = st->int64(3);
    if (!enabled) return fail(std::move(enabled.error()));
    auto dir = st->text(4);
    if (!dir) return fail(std::move(dir.error()));
    auto ratios = st->text(5);
    if (!ratios) return fail(std::move(ratios.error()));
    auto customized = st->int64(6);
    if (!customized) return fail(std::move(customized.error()));

    s.theme = std::move(*theme);
    s.proxy_mode = proxy_mode_from_column(*proxy);
    s.manual_proxy_url = std::move(*manual);
    s.auto_export_enabled = *enabled != 0;
    s.auto_export_dir = std::move(*dir);
    // A ratio list that can't be parsed falls back to "3:4", the same value as the column's
    // default, while a wrong storage class in any column has already failed the load above.
    auto list = string_list_from_json_text(*ratios);
    s.preferred_ratios = list ? std::move(*list) : std::vector<std::string>{"3:4"};
    s.has_customized_ratios = *customized != 0;
    return s;
  });
}

// Checks the folder before touching the database, so a refused folder leaves the stored row as it
// was. The answer is read back from the row, and so carries the trimmed folder and not the
// caller's text.
Result<AppSettings> WorkspaceStore::save_app_settings(const AppSettings& settings) {
  const std::string folder = trim(settings.auto_export_dir);
  if (settings.auto_export_enabled) {
    if (folder.empty()) return fail(AppError::validation(std::string(kAutoExportFolderBlankMessage)));
    std::error_code ec;
    const std::filesystem::path dir = path_from_stored_text(folder);
    std::filesystem::create_directories(dir, ec);
    // The second !ec tells two cases apart: is_directory answers false both for a path that is
    // something else, where ec is still clear and gets not_a_directory, and for a failed query,
    // where ec already holds the reason and must be kept for the message.
    if (!ec && !std::filesystem::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail(AppError::validation("自动导出文件夹不可写（" + folder + "）：" + ec.message()));
  }
  const std::string ratios = to_json_text(settings.preferred_ratios);

  auto written = with_conn([&](sqlite::Connection& conn) -> Status {
    // With no row 1 the UPDATE succeeds and changes 0 rows; the load that follows then reports the
    // missing row.
    auto n = conn.execute(
        "UPDATE app_settings SET theme = ?1, proxy_mode = ?2, manual_proxy_url = ?3, auto_export_enabled = ?4, "
        "auto_export_dir = ?5, preferred_ratios_json = ?6, has_customized_ratios = ?7 WHERE id = 1",
        settings.theme, proxy_mode_name(settings.proxy_mode), settings.manual_proxy_url, settings.auto_export_enabled,
        folder, ratios, settings.has_customized_ratios);
    if (!n) return fail(std::move(n.error()));
    return {};
  });
  if (!written) return fail(std::move(written.error()));
  return load_app_settings();
}

}  // namespace vantoro
