// Whether a generator card still names a managed file. Kept apart from the
// other file helpers because it reads the stored card parameters.
#include "model/generator_card_params.hpp"
#include "workspace/core/sqlite.hpp"
#include "workspace/files/managed_files.hpp"

namespace vantoro {

Result<bool> is_asset_path_referenced(sqlite::Connection& conn, std::string_view path) {
  auto stmt = conn.prepare("SELECT params_json FROM generator_cards");
  if (!stmt) return fail(std::move(stmt.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return false;
    auto text = stmt->text(0);
    if (!text) continue;  // not a text: cannot be read as parameters
    auto params = generator_card_params_from_json_text(*text);
    if (!params) continue;
    if (params->ref_image_source == path) return true;
    if (params->bg_image_path && *params->bg_image_path == path) return true;
    for (const std::string& logo : params->custom_logo_paths) {
      if (logo == path) return true;
    }
  }
}

}  // namespace vantoro
