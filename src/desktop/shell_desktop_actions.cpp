/*
 * Connects the desktop commands to the functions that do the work, handing each the workspace and
 * the piece it needs: dialogs, clipboard, drag source or window request. Clipboard and drag
 * resolve the page's path against the workspace before a piece sees it. Fullscreen and drag go to
 * the window that sent the command, and the dialogs belong to the application. In the other
 * direction, a native drag event is translated and passed with the registered state to the handler
 * that tells the page. The pieces are built from the application handle before the actions object
 * takes them over.
 */
#include "desktop/shell_desktop_actions.hpp"

#include "commands/app_state.hpp"
#include "desktop/dialog_commands.hpp"
#include "desktop/file_drop.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

// The `vantoro::` qualifier is needed: inside the method a bare name would find the method itself
// and hide the free function. The same holds for the next two methods.
Result<TemplateLibrary> ShellDesktopActions::import_dropped_templates_from_paths(
    AppState& state, const std::string& group_id, const std::vector<std::string>& paths) {
  return vantoro::import_dropped_templates_from_paths(*state.workspace, state.dropped_paths, group_id, paths);
}

Result<std::vector<CanvasImageCard>> ShellDesktopActions::create_canvas_image_cards_from_paths(
    AppState& state, const std::string& project_id, const std::vector<std::string>& paths,
    std::optional<double> start_x, std::optional<double> start_y) {
  return vantoro::create_canvas_image_cards_from_paths(*state.workspace, state.dropped_paths, project_id, paths,
                                                       start_x, start_y);
}

Result<ImportedAdHocImage> ShellDesktopActions::import_dropped_ad_hoc_image_from_path(AppState& state,
                                                                                      const std::string& path) {
  return vantoro::import_dropped_ad_hoc_image_from_path(*state.workspace, state.dropped_paths, path);
}

Result<std::optional<TemplateLibrary>> ShellDesktopActions::pick_and_import_templates_dialog(
    AppState& state, const CommandOrigin*, const std::string& group_id) {
  return pick_and_import_templates(*state.workspace, *pieces_.dialogs, group_id);
}

Result<std::optional<std::vector<ProductLogo>>> ShellDesktopActions::pick_and_add_product_logo_dialog(
    AppState& state, const CommandOrigin*, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& keywords) {
  return pick_and_add_product_logo(*state.workspace, *pieces_.dialogs, name, keywords);
}

Result<std::optional<std::vector<ProductLogo>>> ShellDesktopActions::pick_and_replace_product_logo_image_dialog(
    AppState& state, const CommandOrigin*, const std::string& logo_id, const std::string& name,
    const std::vector<std::string>& keywords) {
  return pick_and_replace_product_logo_image(*state.workspace, *pieces_.dialogs, logo_id, name, keywords);
}

Result<std::optional<Persona>> ShellDesktopActions::pick_and_add_persona_dialog(AppState& state, const CommandOrigin*,
                                                                                bool make_default) {
  return pick_and_add_persona(*state.workspace, *pieces_.dialogs, make_default);
}

Result<std::optional<std::string>> ShellDesktopActions::pick_and_import_image_dialog(AppState& state,
                                                                                     const CommandOrigin*) {
  return pick_and_import_image(*state.workspace, *pieces_.dialogs);
}

// `src_path` is not resolved here, unlike in the clipboard and drag methods; `export_cover`
// receives it as sent, together with the workspace.
Result<std::optional<std::string>> ShellDesktopActions::export_cover_dialog(AppState& state, const CommandOrigin*,
                                                                            const std::string& src_path,
                                                                            const std::string& suggested_name) {
  return export_cover(*state.workspace, *pieces_.dialogs, src_path, suggested_name);
}

Result<std::optional<std::string>> ShellDesktopActions::pick_export_directory_dialog(const CommandOrigin*) {
  return pick_export_directory(*pieces_.dialogs);
}

Status ShellDesktopActions::copy_cover_to_clipboard(AppState& state, const std::string& file_path) {
  // A path that does not resolve ends the command here, with the clipboard untouched.
  auto resolved = state.workspace->resolve_asset_path(file_path, state.workspace->builtin_dir());
  if (!resolved) return fail(std::move(resolved.error()));
  return copy_cover_image_to_clipboard(*resolved, *pieces_.clipboard);
}

Status ShellDesktopActions::start_cover_native_drag(AppState& state, const CommandOrigin* origin,
                                                    const std::string& file_path) {
  auto resolved = state.workspace->resolve_asset_path(file_path, state.workspace->builtin_dir());
  if (!resolved) return fail(std::move(resolved.error()));
  // The drag source is chosen here from the origin; the UI-thread runner goes along so that
  // `begin_cover_drag` can start the drag there.
  return begin_cover_drag(pieces_.run_on_ui_thread, pieces_.drag_source(origin), *resolved);
}

Status ShellDesktopActions::set_window_fullscreen(const CommandOrigin* origin, bool fullscreen) {
  auto sent = pieces_.set_fullscreen(origin, fullscreen);
  // The original kind is dropped and the message kept. As a Storage error, the text gains the
  // storage prefix in `display_app_error`, in front of this one.
  if (!sent) return fail(AppError::storage(std::string(kFullscreenFailedPrefix) + sent.error().message));
  return {};
}

namespace {

// The window that sent the command; the main window for a call without one.
shell::Window calling_window(const shell::App& app, const CommandOrigin* origin) {
  // `dynamic_cast` of a null pointer gives null, so a missing origin and an origin of another type
  // both end at the main window.
  if (const auto* from_shell = dynamic_cast<const ShellCommandOrigin*>(origin)) return from_shell->window;
  return app.main_window();
}

}  // namespace

DesktopPieces shell_desktop_pieces(const shell::App& app) {
  DesktopPieces pieces;
  pieces.dialogs = shell::make_gtk_file_dialogs(app);
  pieces.clipboard = shell::make_gtk_clipboard(app);
  // The lambdas copy the handle because they outlive this call and its reference parameter. The
  // window is looked up at each call, so one set of pieces serves several origins.
  pieces.drag_source = [app](const CommandOrigin* origin) {
    return shell::make_gtk_drag_source(calling_window(app, origin));
  };
  pieces.run_on_ui_thread = [app](std::function<void()> task) { return app.run_on_ui_thread(std::move(task)); };
  pieces.set_fullscreen = [app](const CommandOrigin* origin, bool fullscreen) {
    return calling_window(app, origin).set_fullscreen(fullscreen);
  };
  return pieces;
}

std::shared_ptr<DesktopActions> make_shell_desktop_actions(const shell::App& app) {
  return std::make_shared<ShellDesktopActions>(shell_desktop_pieces(app));
}

void handle_window_event(const shell::Window& window, const shell::WindowEvent& event) {
  NativeDrag drag;
  switch (event.phase) {
    case shell::DragPhase::Enter:
      drag.phase = NativeDragPhase::Enter;
      break;
    case shell::DragPhase::Over:
      drag.phase = NativeDragPhase::Over;
      break;
    case shell::DragPhase::Drop:
      drag.phase = NativeDragPhase::Drop;
      break;
    case shell::DragPhase::Leave:
      drag.phase = NativeDragPhase::Leave;
      break;
  }
  drag.physical_x = event.physical_x;
  drag.physical_y = event.physical_y;
  drag.paths = event.paths;
  // Stays empty when the window cannot tell its scale; the handler then gets the physical
  // coordinates without a factor.
  std::optional<double> scale;
  if (auto s = window.scale_factor()) scale = *s;
  const shell::App app = window.app();
  // The local pointer keeps the state alive while the handler works with the raw one.
  std::shared_ptr<AppState> state = app.state<AppState>();
  handle_native_drag(drag, scale, state.get(),
                     [&app](std::string_view name, std::string json) { (void)app.emit(name, std::move(json)); });
}

}  // namespace vantoro
