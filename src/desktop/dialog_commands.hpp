#pragma once
// The commands that have the user pick files in the system's dialogs and
// import them into the store, and the two dialogs of the cover export.
//
// Every open dialog has one filter of the four extensions png, jpg, jpeg and
// webp; a cancelled dialog answers none and changes nothing. Picked files are
// imported one at a time in the order the dialog answers them; the first
// failure ends the command and what was imported before it stays. In the
// several-file commands an entry that is not a local file is skipped; in the
// one-file commands it counts as a cancel.
//
// They block the calling thread while the dialog is open (the dispatcher
// runs them on the runtime's blocking pool).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "model/library.hpp"
#include "shell/dialogs.hpp"

namespace vantoro {

class WorkspaceStore;

inline constexpr std::string_view kTemplateFilterName = "封面参考图片";
inline constexpr std::string_view kLogoFilterName = "产品 Logo 图片";
inline constexpr std::string_view kPersonaFilterName = "出镜人像图片";
inline constexpr std::string_view kImageFilterName = "图片文件";
inline constexpr std::string_view kExportFilterName = "PNG 高清封面";
// Names of imported files that give none of their own.
inline constexpr std::string_view kPickedTemplateFallbackTitle = "自定义封面模板";
inline constexpr std::string_view kPickedLogoFallbackName = "自定义产品";

// The open dialogs' filter: `name` with png, jpg, jpeg, webp.
shell::FileTypeFilter image_filter(std::string_view name);

// The file name without its extension, or `fallback` when there is no such
// part or it is not valid text (no trimming: the store does that).
std::string picked_file_stem(const std::filesystem::path& path, std::string_view fallback);

// Several files into the template group (an unknown group files them in the
// default group); the whole library when at least one was imported.
Result<std::optional<TemplateLibrary>> pick_and_import_templates(WorkspaceStore& store, shell::FileDialogs& dialogs,
                                                                 const std::string& group_id);

// Several new product logos. The first file takes the trimmed `name` when it
// is not blank, else its own file name; and `keywords` when not empty, else
// its name as the one keyword. Every further file takes its own file name as
// name and as its one keyword. The whole logo list when at least one was
// imported.
Result<std::optional<std::vector<ProductLogo>>> pick_and_add_product_logo(
    WorkspaceStore& store, shell::FileDialogs& dialogs, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& keywords);

// One file as the new image of a logo; the list the store answers.
Result<std::optional<std::vector<ProductLogo>>> pick_and_replace_product_logo_image(
    WorkspaceStore& store, shell::FileDialogs& dialogs, const std::string& logo_id, const std::string& name,
    const std::vector<std::string>& keywords);

// One file as a new persona, named by the store after the file.
Result<std::optional<Persona>> pick_and_add_persona(WorkspaceStore& store, shell::FileDialogs& dialogs,
                                                    bool make_default);

// One file copied into the managed uploads folder; the stored path.
Result<std::optional<std::string>> pick_and_import_image(WorkspaceStore& store, shell::FileDialogs& dialogs);

// Resolves `src_path` (before any dialog shows), asks where to save it with
// `suggested_name` preset and copies the file there unchanged; the saved path.
Result<std::optional<std::string>> export_cover(WorkspaceStore& store, shell::FileDialogs& dialogs,
                                                const std::string& src_path, const std::string& suggested_name);

// The folder for automatic export; nothing is stored.
Result<std::optional<std::string>> pick_export_directory(shell::FileDialogs& dialogs);

}  // namespace vantoro
