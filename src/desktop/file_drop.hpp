#pragma once
// Native file drops onto the window and the allow-list of dropped paths.
//
// The shell reports a native drag of files from outside the application
// (enter, over, drop, leave, with a physical position and the paths). The
// window-event handler turns each into the page's event
// "vantoro://native-file-drop" with a NativeFileDropPayload; on a drop it
// first records the dropped image files in the allow-list, so that by the
// time the page hears "drop" its image paths can be imported. The three
// import-by-path commands admit a path only when the system dropped that very
// file onto the window: the page cannot make the back end read any other
// file through them.
#include <filesystem>
#include <functional>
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
struct DroppedPathSet;
class WorkspaceStore;

// A drop that finds more entries than this empties the set first.
inline constexpr std::size_t kDroppedPathLimit = 2048;
// Horizontal step between the image cards of one drop.
inline constexpr double kDroppedImageCardStep = 312.0;

inline constexpr std::string_view kUnsupportedDroppedImageMessage = "仅支持 PNG / JPG / WebP 格式的图片文件";
inline constexpr std::string_view kDroppedPathNotAdmittedMessage = "安全校验未通过：仅允许导入由系统直接拖入的图片文件";
inline constexpr std::string_view kDroppedPathLockMessage = "拖拽路径锁获取失败";
inline constexpr std::string_view kNoDroppedTemplatesMessage = "未检测到可保存的 PNG / JPG / WebP 封面模板图片";
inline constexpr std::string_view kNoDroppedImagesMessage = "未检测到可导入的 PNG / JPG / WebP 图片文件";
inline constexpr std::string_view kDroppedTemplateFallbackTitle = "自定义封面模板";
inline constexpr std::string_view kDroppedImageCardFallbackTitle = "本地参考图";
inline constexpr std::string_view kDroppedAdHocFallbackTitle = "拖入参考图";

// The extension (after the last dot of the file name; a name that only
// begins with a dot has none) is valid text and, ASCII letters lower-cased,
// "png", "jpg", "jpeg" or "webp".
bool is_supported_image_path(const std::filesystem::path& path);
// Every path as text; a part that is not valid Unicode becomes U+FFFD.
std::vector<std::string> paths_to_strings(const std::vector<std::filesystem::path>& paths);
// The paths with a supported extension (the files are not touched).
std::vector<std::string> filter_hovered_image_paths(const std::vector<std::filesystem::path>& paths);
// The paths that are regular files (following links) with a supported extension.
std::vector<std::string> filter_dropped_image_paths(const std::vector<std::filesystem::path>& paths);

// Adds every dropped regular image file, as delivered and in canonical form
// (when it resolves). Empties the set first when it holds more than 2048
// entries. A poisoned set is left alone.
void record_dropped_paths(DroppedPathSet& set, const std::vector<std::filesystem::path>& paths);

// Admits one path text for import: trimmed; a supported extension
// (Validation otherwise); in the set as given or in canonical form (else
// Validation "安全校验未通过…"). Answers the canonical form when there is one.
// The file itself is not opened.
Result<std::filesystem::path> check_dropped_path(DroppedPathSet& set, std::string_view text);

// The file name without its last extension, trimmed; `fallback` when there is
// none, it is not valid text, or it is blank.
std::string title_from_file_stem(const std::filesystem::path& path, std::string_view fallback);

// ---- The window-event handler's rule ---------------------------------------

enum class NativeDragPhase { Enter, Over, Drop, Leave };

struct NativeDrag {
  NativeDragPhase phase = NativeDragPhase::Leave;
  double physical_x = 0;
  double physical_y = 0;
  std::vector<std::filesystem::path> paths;
};

// The payload of one native drag event: the position divided by the scale
// (1 when unknown or not above 0; -1, -1 for "leave"); the paths and image
// paths of "enter" and "drop". On "drop", first records the dropped paths in
// `set` (when there is one).
NativeFileDropPayload native_file_drop_payload(const NativeDrag& drag, std::optional<double> scale,
                                               DroppedPathSet* set);

// The window-event handler for one native drag event: builds the payload
// (recording a drop in `state`'s allow-list first, when a state is
// registered) and emits "vantoro://native-file-drop" with it; a failure to
// emit is ignored.
using EventEmitter = std::function<void(std::string_view event, std::string payload_json)>;
void handle_native_drag(const NativeDrag& drag, std::optional<double> scale, AppState* state, const EventEmitter& emit);

// ---- The three import-by-path commands -----------------------------------------

// Each admitted path in order: read, import, the first failure ends the
// command (earlier imports stay). An empty list is refused.
Result<TemplateLibrary> import_dropped_templates_from_paths(WorkspaceStore& store, DroppedPathSet& set,
                                                            const std::string& group_id,
                                                            const std::vector<std::string>& paths);
// The i-th card at startX + 312 × i (when startX is given) and startY.
Result<std::vector<CanvasImageCard>> create_canvas_image_cards_from_paths(WorkspaceStore& store, DroppedPathSet& set,
                                                                          const std::string& project_id,
                                                                          const std::vector<std::string>& paths,
                                                                          std::optional<double> start_x,
                                                                          std::optional<double> start_y);
// The file copied into the managed uploads folder.
Result<ImportedAdHocImage> import_dropped_ad_hoc_image_from_path(WorkspaceStore& store, DroppedPathSet& set,
                                                                 const std::string& path);

}  // namespace vantoro
