/*
 * Supplies the fallback for desktop commands, used by setup_app when the host provides no
 * DesktopActions of its own. Each operation ignores its arguments and fails at once with an error
 * built by one shared helper from the command's name. The names are plain literals, so renaming a
 * command means changing its text here too.
 */
#include "commands/desktop_actions.hpp"

namespace vantoro {

// Copies the view into a string to join it, so the message does not depend on the caller's buffer.
// "export_cover_dialog" gives "此桌面功能尚未接入：export_cover_dialog".
AppError desktop_action_unavailable(std::string_view command) {
  return AppError::validation("此桌面功能尚未接入：" + std::string(command));
}

Result<TemplateLibrary> DesktopActions::import_dropped_templates_from_paths(AppState&, const std::string&,
                                                                            const std::vector<std::string>&) {
  return fail(desktop_action_unavailable("import_dropped_templates_from_paths"));
}

// Fails without looking at the paths, so even an empty list gives the error rather than an empty
// vector of cards.
Result<std::vector<CanvasImageCard>> DesktopActions::create_canvas_image_cards_from_paths(
    AppState&, const std::string&, const std::vector<std::string>&, std::optional<double>, std::optional<double>) {
  return fail(desktop_action_unavailable("create_canvas_image_cards_from_paths"));
}

Result<ImportedAdHocImage> DesktopActions::import_dropped_ad_hoc_image_from_path(AppState&, const std::string&) {
  return fail(desktop_action_unavailable("import_dropped_ad_hoc_image_from_path"));
}

// Fails the outer Result instead of returning an empty optional, which would read as a dialog the
// user cancelled. The other dialog operations below keep the same distinction.
Result<std::optional<TemplateLibrary>> DesktopActions::pick_and_import_templates_dialog(AppState&, const CommandOrigin*,
                                                                                        const std::string&) {
  return fail(desktop_action_unavailable("pick_and_import_templates_dialog"));
}

Result<std::optional<std::vector<ProductLogo>>> DesktopActions::pick_and_add_product_logo_dialog(
    AppState&, const CommandOrigin*, const std::optional<std::string>&,
    const std::optional<std::vector<std::string>>&) {
  return fail(desktop_action_unavailable("pick_and_add_product_logo_dialog"));
}

Result<std::optional<std::vector<ProductLogo>>> DesktopActions::pick_and_replace_product_logo_image_dialog(
    AppState&, const CommandOrigin*, const std::string&, const std::string&, const std::vector<std::string>&) {
  return fail(desktop_action_unavailable("pick_and_replace_product_logo_image_dialog"));
}

Result<std::optional<Persona>> DesktopActions::pick_and_add_persona_dialog(AppState&, const CommandOrigin*, bool) {
  return fail(desktop_action_unavailable("pick_and_add_persona_dialog"));
}

Result<std::optional<std::string>> DesktopActions::pick_and_import_image_dialog(AppState&, const CommandOrigin*) {
  return fail(desktop_action_unavailable("pick_and_import_image_dialog"));
}

Result<std::optional<std::string>> DesktopActions::export_cover_dialog(AppState&, const CommandOrigin*,
                                                                       const std::string&, const std::string&) {
  return fail(desktop_action_unavailable("export_cover_dialog"));
}

// Opens nothing and so never blocks; a null origin is fine because it is not read.
Result<std::optional<std::string>> DesktopActions::pick_export_directory_dialog(const CommandOrigin*) {
  return fail(desktop_action_unavailable("pick_export_directory_dialog"));
}

// Status carries no value, so the error is the only sign that the clipboard was left unchanged.
Status DesktopActions::copy_cover_to_clipboard(AppState&, const std::string&) {
  return fail(desktop_action_unavailable("copy_cover_to_clipboard"));
}

Status DesktopActions::start_cover_native_drag(AppState&, const CommandOrigin*, const std::string&) {
  return fail(desktop_action_unavailable("start_cover_native_drag"));
}

// Leaving fullscreen (false) fails just as entering it does.
Status DesktopActions::set_window_fullscreen(const CommandOrigin*, bool) {
  return fail(desktop_action_unavailable("set_window_fullscreen"));
}

}  // namespace vantoro
