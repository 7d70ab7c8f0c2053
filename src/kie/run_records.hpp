#pragma once
// Records and pure helpers of a job's run: the upload step's records, the
// upload cache key, the unique export file and the fixed texts that a run and
// a poller record on a failed job.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kie/prompt.hpp"
#include "model/settings.hpp"

namespace vantoro {

// ---- Upload records ---------------------------------------------------------

// One reference image ready to be sent.
struct PreparedUpload {
  std::string file_name;  // "vt_" + first 16 hex digits of the bytes' SHA-256 + "." + checked extension
  std::string mime;       // "image/jpeg", "image/webp" or "image/png"
  std::vector<std::uint8_t> bytes;

  bool operator==(const PreparedUpload&) const = default;
};

// One reference image as the service knows it.
struct UploadedReference {
  std::string path;       // the image path as the job holds it (untrimmed)
  std::string cache_key;  // upload_cache_key of the key and the bytes
  std::string url;        // the temporary link the service gave or the cache held

  bool operator==(const UploadedReference&) const = default;
};

// The outcome of a job's upload step.
struct ReferenceUploads {
  std::vector<UploadedReference> references;  // in upload order
  bool persona_included = false;              // the persona photo was sent as image 2
  std::vector<LogoLabel> logo_labels;         // logo name and image number, in upload order

  bool operator==(const ReferenceUploads&) const = default;
};

// Image path to the link that the service refused as expired.
using ExpiredLinks = std::map<std::string, std::string, std::less<>>;

// ---- Pure helpers -----------------------------------------------------------

// The proxy part of the settings, for one call to the image service.
inline NetworkSettings network_settings_of(const AppSettings& settings) {
  return NetworkSettings{settings.proxy_mode, settings.manual_proxy_url};
}

// How long an uploaded link is reused: 20 hours.
inline constexpr std::int64_t kUploadLinkLifetimeSecs = 72'000;

// Lower-case hex SHA-256 (64 digits) of "kie-upload-v2:" + SHA-256(trimmed
// key) + ":" + SHA-256(bytes), the inner digests raw. The key is trimmed here.
std::string upload_cache_key(std::string_view api_key, std::span<const std::uint8_t> bytes);

// "vt_{16 hex}.{ext}" and the MIME type for a checked extension.
std::string upload_file_name(std::span<const std::uint8_t> bytes, std::string_view ext);
std::string_view upload_mime_type(std::string_view ext);

// Writes `bytes` into `folder` (created with its parents) as a file that did
// not exist before: `file_name`, else "{stem}_{6 hex}.{ext}" (nine tries), else
// "{stem}_{32 hex}.{ext}". A NUL or a path separator in the name or extension
// becomes "_", so every name tried is the name that would be written. An
// existing file is never touched. Answers the path written.
std::expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& folder,
                                                                        std::string_view file_name,
                                                                        std::string_view extension,
                                                                        std::span<const std::uint8_t> bytes);

// "原图已存入软件历史库，但同步至自动导出目录失败：{}" with the error's text.
std::string export_warning_text(const std::error_code& error);

// ---- Texts recorded on a job ------------------------------------------------

inline constexpr std::string_view kPollInterruptedMessage =
    "网络波动导致轮询中断（{}）；点击「重试此尺寸」将继续查询原任务，不会重复扣积分";
inline constexpr std::string_view kPollTimeoutMessage =
    "生图等待超时；点击「重试此尺寸」可继续查询该任务结果（不重复扣积分）";
inline constexpr std::string_view kDownloadFailedMessage =
    "图片已在云端生成完毕，但下载至本机超时（{}）；点击「重试此尺寸」将直接免费重新下载，不扣积分";
inline constexpr std::string_view kExpiredLinkMessage = "临时图片链接已失效：{}";
inline constexpr std::string_view kTaskIdWriteFailedMessage = "持久化任务 ID({}) 失败：{}";
inline constexpr std::string_view kCoverWriteFailedMessage = "写入本地封面文件失败：{}";
// Appended to the text of a failure on this side (the disk, the database)
// after the task exists: the retry asks for the same task, at no charge.
inline constexpr std::string_view kFreeRetryOfTaskSuffix =
    "；云端任务已创建，点击「重试此尺寸」将继续查询原任务，不会重复扣积分";
inline constexpr std::string_view kFreeRetryOfImageSuffix =
    "；图片已在云端生成完毕，点击「重试此尺寸」将免费重新下载保存，不扣积分";
inline constexpr std::string_view kExportWarningPrefix = "原图已存入软件历史库，但同步至自动导出目录失败：";
// Stand-ins for an export name when the job cannot be read.
inline constexpr std::string_view kExportFallbackTitle = "Vantoro封面";
inline constexpr std::string_view kExportFallbackRatio = "cover";

// Poll failures in a row that end a poller; download attempts of one poller.
inline constexpr std::uint32_t kMaxTransientPollFailures = 5;
inline constexpr std::uint32_t kDownloadAttempts = 3;

}  // namespace vantoro
