#pragma once
// Carrying a cover out of the application: the export copy, the clipboard
// and the native drag-out. The callers resolve the page's path through the
// store first; these work on the resolved file.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "shell/clipboard.hpp"
#include "shell/drag_source.hpp"

namespace vantoro {

inline constexpr std::string_view kExportSourceMissingMessage = "本地封面原图不存在";
inline constexpr std::string_view kClipboardSourceMissingPrefix = "本地封面原图不存在：";
inline constexpr std::string_view kClipboardDecodePrefix = "解码封面图像失败：";
inline constexpr std::string_view kClipboardWritePrefix = "写入系统剪贴板失败：";
inline constexpr std::string_view kDragFileMissingPrefix = "找不到待拖拽的封面文件：";
inline constexpr std::string_view kDragHandOffPrefix = "启动系统原生文件拖拽失败：";
inline constexpr std::string_view kDragFailedPrefix = "系统原生文件拖拽失败：";
inline constexpr std::string_view kFullscreenFailedPrefix = "切换窗口全屏状态失败：";

// Copies `source` byte for byte to `destination`, creating the missing
// folders above it and replacing a file that is there. The copy is written
// beside the destination under a temporary name and renamed into place, so a
// failure leaves no partial file (and an earlier file at the destination
// stays as it was). When the destination is the source file itself nothing
// is written. Answers the destination as text.
Result<std::string> copy_cover_original_to(const std::filesystem::path& source,
                                           const std::filesystem::path& destination);

// Decodes the file (format by extension) to RGBA and puts it on the clipboard.
Status copy_cover_image_to_clipboard(const std::filesystem::path& path, shell::ImageClipboard& clipboard);

// Runs a task on the UI thread: at once when already there, else posted.
using UiThreadRunner = std::function<Status(std::function<void()>)>;

// Makes the path canonical, hands the drag to the UI thread and waits for its
// outcome on a one-slot channel (no time limit). A task dropped without
// running counts as success.
Status begin_cover_drag(const UiThreadRunner& run_on_ui_thread, std::shared_ptr<shell::FileDragSource> source,
                        const std::filesystem::path& path);

}  // namespace vantoro
