#pragma once
// The desktop actions of the window: the commands that import dropped files,
// show the system's file dialogs, export a cover, put it on the clipboard,
// drag it out of the window and switch fullscreen. Built from the shell's
// pieces (each behind its interface, so that tests can put fakes in their
// place) and handed to start-up, which stores it in AppState.
//
// Every path that the page sends for the clipboard, the drag and the export
// passes `WorkspaceStore::resolve_asset_path` first.
#include <functional>
#include <memory>

#include "commands/desktop_actions.hpp"
#include "desktop/cover_out.hpp"
#include "shell/clipboard.hpp"
#include "shell/dialogs.hpp"
#include "shell/drag_source.hpp"
#include "shell/shell.hpp"

namespace vantoro {

// The origin of a command that came from the window: the application handle
// and the calling window, for the desktop actions.
class ShellCommandOrigin final : public CommandOrigin {
 public:
  ShellCommandOrigin(shell::App app, shell::Window window) : app(std::move(app)), window(std::move(window)) {}
  shell::App app;
  shell::Window window;
};

struct DesktopPieces {
  std::shared_ptr<shell::FileDialogs> dialogs;
  std::shared_ptr<shell::ImageClipboard> clipboard;
  // The drag source of the calling window.
  std::function<std::shared_ptr<shell::FileDragSource>(const CommandOrigin* origin)> drag_source;
  // Runs a task on the UI thread: in place when already there, else posted.
  UiThreadRunner run_on_ui_thread;
  // Asks the calling window to enter or leave fullscreen, without waiting;
  // fails only when the request cannot be sent.
  std::function<Status(const CommandOrigin* origin, bool fullscreen)> set_fullscreen;
};

class ShellDesktopActions final : public DesktopActions {
 public:
  explicit ShellDesktopActions(DesktopPieces pieces) : pieces_(std::move(pieces)) {}

  Result<TemplateLibrary> import_dropped_templates_from_paths(AppState& state, const std::string& group_id,
                                                              const std::vector<std::string>& paths) override;
  Result<std::vector<CanvasImageCard>> create_canvas_image_cards_from_paths(AppState& state,
                                                                            const std::string& project_id,
                                                                            const std::vector<std::string>& paths,
                                                                            std::optional<double> start_x,
                                                                            std::optional<double> start_y) override;
  Result<ImportedAdHocImage> import_dropped_ad_hoc_image_from_path(AppState& state, const std::string& path) override;

  Result<std::optional<TemplateLibrary>> pick_and_import_templates_dialog(AppState& state, const CommandOrigin* origin,
                                                                          const std::string& group_id) override;
  Result<std::optional<std::vector<ProductLogo>>> pick_and_add_product_logo_dialog(
      AppState& state, const CommandOrigin* origin, const std::optional<std::string>& name,
      const std::optional<std::vector<std::string>>& keywords) override;
  Result<std::optional<std::vector<ProductLogo>>> pick_and_replace_product_logo_image_dialog(
      AppState& state, const CommandOrigin* origin, const std::string& logo_id, const std::string& name,
      const std::vector<std::string>& keywords) override;
  Result<std::optional<Persona>> pick_and_add_persona_dialog(AppState& state, const CommandOrigin* origin,
                                                             bool make_default) override;
  Result<std::optional<std::string>> pick_and_import_image_dialog(AppState& state,
                                                                  const CommandOrigin* origin) override;
  Result<std::optional<std::string>> export_cover_dialog(AppState& state, const CommandOrigin* origin,
                                                         const std::string& src_path,
                                                         const std::string& suggested_name) override;
  Result<std::optional<std::string>> pick_export_directory_dialog(const CommandOrigin* origin) override;

  Status copy_cover_to_clipboard(AppState& state, const std::string& file_path) override;
  Status start_cover_native_drag(AppState& state, const CommandOrigin* origin, const std::string& file_path) override;
  Status set_window_fullscreen(const CommandOrigin* origin, bool fullscreen) override;

 private:
  DesktopPieces pieces_;
};

// The pieces of the real window: GTK dialogs, clipboard and drag source, the
// shell's UI thread and the window's fullscreen request. The window actions
// act on the window that sent the command (the application's one window
// "main" when the origin names none).
DesktopPieces shell_desktop_pieces(const shell::App& app);
std::shared_ptr<DesktopActions> make_shell_desktop_actions(const shell::App& app);

// The shell's window-event listener: every native drag event of the window
// becomes "vantoro://native-file-drop" for the page (a drop recorded in the
// registered AppState's allow-list first).
void handle_window_event(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace vantoro
