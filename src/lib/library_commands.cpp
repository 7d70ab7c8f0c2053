// Library commands: templates and groups, product logos, personas, history.
// Each passes its arguments to one store operation and answers the whole
// library after the change.
#include "lib/app_state.hpp"
#include "lib/handlers.hpp"
#include "workspace/store.hpp"

namespace vantoro {

Result<TemplateLibrary> load_template_library(AppState& state) { return state.workspace->load_template_library(); }

Result<TemplateLibrary> create_template_group(AppState& state, const std::string& name) {
  return state.workspace->create_template_group(name);
}

Result<TemplateLibrary> rename_template_group(AppState& state, const std::string& group_id, const std::string& name) {
  return state.workspace->rename_template_group(group_id, name);
}

// delete_templates goes to the store unchanged. What becomes of the group's templates is settled
// there, in the same call that removes the group.
Result<TemplateLibrary> delete_template_group(AppState& state, const std::string& group_id, bool delete_templates) {
  return state.workspace->delete_template_group(group_id, delete_templates);
}

// Unlike the other template commands, this one needs two store calls: the import answers something
// other than the library, so the library is loaded afterwards. An error from here can therefore
// come from the second step, when the import has already succeeded, and does not prove that
// nothing was imported.
Result<TemplateLibrary> import_custom_template_bytes(AppState& state, const std::string& group_id,
                                                     const std::string& title, const std::vector<std::uint8_t>& bytes) {
  auto item = state.workspace->import_custom_template_bytes(group_id, title, bytes);
  // Only success or failure of the import matters here. The error is moved into this function's
  // own result type, and the library is not loaded.
  if (!item) return fail(std::move(item.error()));
  return state.workspace->load_template_library();
}

Result<TemplateLibrary> rename_template_item(AppState& state, const std::string& template_id,
                                             const std::string& title) {
  return state.workspace->rename_template_item(template_id, title);
}

Result<TemplateLibrary> move_template_item(AppState& state, const std::string& template_id,
                                           const std::string& target_group_id) {
  return state.workspace->move_template_item(template_id, target_group_id);
}

Result<TemplateLibrary> delete_template_item(AppState& state, const std::string& template_id) {
  return state.workspace->delete_template_item(template_id);
}

Result<std::vector<ProductLogo>> list_product_logos(AppState& state) { return state.workspace->list_product_logos(); }

Result<std::vector<ProductLogo>> import_product_logo_bytes(AppState& state, const std::string& name,
                                                           const std::vector<std::string>& keywords,
                                                           const std::vector<std::uint8_t>& bytes) {
  return state.workspace->import_product_logo_bytes(name, keywords, bytes);
}

Result<std::vector<ProductLogo>> update_product_logo(AppState& state, const std::string& logo_id,
                                                     const std::string& name,
                                                     const std::vector<std::string>& keywords) {
  // The command has no parameter for the store's last, optional argument, so it passes none. Only
  // the name and the keywords travel this way.
  return state.workspace->update_product_logo(logo_id, name, keywords, std::nullopt);
}

Result<std::vector<ProductLogo>> delete_product_logo(AppState& state, const std::string& logo_id) {
  return state.workspace->delete_product_logo(logo_id);
}

Result<std::vector<Persona>> list_personas(AppState& state) { return state.workspace->list_personas(); }

Result<std::vector<Persona>> set_default_persona(AppState& state, const std::string& persona_id) {
  return state.workspace->set_default_persona(persona_id);
}

Result<std::vector<Persona>> delete_persona(AppState& state, const std::string& persona_id) {
  return state.workspace->delete_persona(persona_id);
}

// The three filters are independent, and each may be absent.
Result<std::vector<HistoryCover>> list_history_covers(AppState& state, const std::optional<std::string>& aspect_ratio,
                                                      const std::optional<std::string>& project_id,
                                                      const std::optional<std::string>& search_query) {
  // Absent and empty stay different: no value gives nullopt, while an empty string gives a present
  // view of length 0. The return type is spelled out because the two return statements have
  // different types, which a lambda cannot deduce together.
  auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  // The views borrow the callers' strings without copying: a query "cat" becomes a view of 3
  // characters over the same buffer. The strings must stay alive and unchanged during this call.
  return state.workspace->list_history_covers(view(aspect_ratio), view(project_id), view(search_query));
}

// Answers plain strings and not HistoryCover records, so the answer cannot replace a list from
// list_history_covers, as the answers of the persona and logo deletes can replace theirs.
Result<std::vector<std::string>> delete_history_cover(AppState& state, const std::string& history_id) {
  return state.workspace->delete_history_cover(history_id);
}

}  // namespace vantoro
