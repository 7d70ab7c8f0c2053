#pragma once
// DesktopActions: the commands that act on the desktop rather than on the
// store alone: importing files that the system dropped onto the window
// (through the dropped-path allow-list), the file dialogs, the cover export,
// the clipboard, the native drag-out and fullscreen. The dispatcher reads the
// arguments and calls these operations; an implementation over the desktop
// shell supplies them.
//
// The base class answers every operation with a clear error ("此桌面功能尚未
// 接入：{command}"), which is also what the headless harness, having no
// window, answers for them. An implementation overrides what it provides.
//
// Threads: the dropped-path imports, the clipboard, the drag-out and
// fullscreen are called on the thread that delivered the command (the UI
// thread in the window). The seven dialog operations are called on a thread
// of the runtime's blocking pool and may block until the dialog closes; a
// cancelled dialog answers none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "model/canvas.hpp"
#include "model/library.hpp"
#include "model/payloads.hpp"

namespace vantoro {

struct AppState;

// What the transport knows about a call besides its arguments: the calling
// window and the application handle. The shell's bridge passes its own
// subclass (see desktop/shell_desktop_actions.hpp); the harness passes none.
class CommandOrigin {
 public:
  virtual ~CommandOrigin() = default;
};

// "此桌面功能尚未接入：{command}" (Validation).
AppError desktop_action_unavailable(std::string_view command);

class DesktopActions {
 public:
  virtual ~DesktopActions() = default;

  // ---- files dropped onto the window ----
  virtual Result<TemplateLibrary> import_dropped_templates_from_paths(AppState& state, const std::string& group_id,
                                                                      const std::vector<std::string>& paths);
  virtual Result<std::vector<CanvasImageCard>> create_canvas_image_cards_from_paths(
      AppState& state, const std::string& project_id, const std::vector<std::string>& paths,
      std::optional<double> start_x, std::optional<double> start_y);
  virtual Result<ImportedAdHocImage> import_dropped_ad_hoc_image_from_path(AppState& state, const std::string& path);

  // ---- file dialogs (blocking; none when cancelled) ----
  virtual Result<std::optional<TemplateLibrary>> pick_and_import_templates_dialog(AppState& state,
                                                                                  const CommandOrigin* origin,
                                                                                  const std::string& group_id);
  virtual Result<std::optional<std::vector<ProductLogo>>> pick_and_add_product_logo_dialog(
      AppState& state, const CommandOrigin* origin, const std::optional<std::string>& name,
      const std::optional<std::vector<std::string>>& keywords);
  virtual Result<std::optional<std::vector<ProductLogo>>> pick_and_replace_product_logo_image_dialog(
      AppState& state, const CommandOrigin* origin, const std::string& logo_id, const std::string& name,
      const std::vector<std::string>& keywords);
  virtual Result<std::optional<Persona>> pick_and_add_persona_dialog(AppState& state, const CommandOrigin* origin,
                                                                     bool make_default);
  virtual Result<std::optional<std::string>> pick_and_import_image_dialog(AppState& state, const CommandOrigin* origin);
  virtual Result<std::optional<std::string>> export_cover_dialog(AppState& state, const CommandOrigin* origin,
                                                                 const std::string& src_path,
                                                                 const std::string& suggested_name);
  // Given no AppState: the folder picker touches nothing of the studio.
  virtual Result<std::optional<std::string>> pick_export_directory_dialog(const CommandOrigin* origin);

  // ---- cover out of the window, and the window itself ----
  virtual Status copy_cover_to_clipboard(AppState& state, const std::string& file_path);
  virtual Status start_cover_native_drag(AppState& state, const CommandOrigin* origin, const std::string& file_path);
  // Given no AppState, only the calling window.
  virtual Status set_window_fullscreen(const CommandOrigin* origin, bool fullscreen);
};

}  // namespace vantoro
