// Library commands that add to one store operation: the template import
// answers the whole library, the logo update keeps the logo's image.
#include "commands/app_state.hpp"
#include "commands/handlers.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

Result<TemplateLibrary> import_custom_template_bytes(AppState& state, const std::string& group_id,
                                                     const std::string& title, const std::vector<std::uint8_t>& bytes) {
  auto item = state.workspace->import_custom_template_bytes(group_id, title, bytes);
  if (!item) return fail(std::move(item.error()));
  return state.workspace->load_template_library();
}

Result<std::vector<ProductLogo>> update_product_logo(AppState& state, const std::string& logo_id,
                                                     const std::string& name,
                                                     const std::vector<std::string>& keywords) {
  return state.workspace->update_product_logo(logo_id, name, keywords, std::nullopt);
}

}  // namespace vantoro
