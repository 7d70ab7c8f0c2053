#pragma once
// The managed image folders: file names, stored path texts, resolving a path
// held by a card, a library row or a command argument to a file to read,
// writing imported images, export file names, and the clean-up of files after
// a delete.
//
// Every image the program keeps for its own use lies in one of five folders
// directly inside the data folder: covers, personas, uploads, templates, logos.
// Builtin template and logo images are addressed by texts beginning
// "/builtin/" and live in the folder `builtin` of the builtin asset folder.
//
// Clean-up after a delete (for the owners of deletes):
//  1. under the store lock, before committing, decide whether the file may go:
//     never a builtin image, never one a generator card still names
//     (`is_asset_path_referenced`); note the stored path;
//  2. finish the database work and release the lock;
//  3. `remove_files_quietly` on the noted paths: a path where nothing exists is
//     skipped, a failed removal is ignored.
// Only the history-cover delete removes its file first, with
// `remove_file_if_exists`, and fails when that fails.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error/app_error.hpp"
#include "support/paths.hpp"
#include "workspace/files/image_check.hpp"

namespace vantoro {

namespace sqlite {
class Connection;
}

inline constexpr std::string_view kBuiltinPathPrefix = "/builtin/";
inline constexpr std::string_view kDefaultFileStem = "Vantoro封面";

inline constexpr std::string_view kEmptyImagePathMessage = "图片路径不能为空";
inline constexpr std::string_view kBadBuiltinPathMessage = "非法的内置模板路径";
inline constexpr std::string_view kBuiltinFileMissingPrefix = "找不到内置资源文件：";
inline constexpr std::string_view kBuiltinFolderMissingMessage = "内置 builtin 目录缺失";
inline constexpr std::string_view kBuiltinOutOfBoundsMessage = "内置资源路径越界，已拒绝访问";
inline constexpr std::string_view kLocalFileMissingPrefix = "找不到本地图片文件：";
inline constexpr std::string_view kOutsideManagedFoldersMessage =
    "安全边界拦截：仅允许访问应用受管图库目录内的图片资产";

// ----- Names and path texts ------------------------------------------------

// True when the stored text begins "/builtin/" (exactly, case-sensitive).
bool is_builtin_stored_path(std::string_view path);

// `stem` + "." + `ext`, e.g. managed_file_name("per_" + hex, "png").
std::string managed_file_name(std::string_view stem, std::string_view ext);

// "img_" + a fresh 32-hex UUID + "." + ext (uploads); "cover_" + ... (covers).
std::string new_upload_file_name(std::string_view ext);
std::string new_cover_file_name(std::string_view ext);

// The stored path texts and the containment test: support/paths.hpp.

// ----- Export file names ---------------------------------------------------

// Trimmed, cut to 36 characters, every control character (U+0000 to U+001F,
// U+007F to U+009F) and the characters " * / : < > ? \ | replaced by "_";
// empty or "_" only gives "Vantoro封面".
std::string sanitize_file_stem(std::string_view title);

// stem + "_" + ratio (":" -> "x") + "_" + six digits (|number| mod 10^6) + "." +
// ext ("jpg" for jpeg/jpg, "webp", otherwise "png").
std::string build_result_file_name(std::string_view title, std::string_view aspect_ratio, std::int64_t number,
                                   std::string_view ext);

// ----- Resolving paths -----------------------------------------------------

// The rule behind `WorkspaceStore::resolve_asset_path`, given the data folder.
// A trimmed text beginning "/builtin/" or "builtin/" resolves inside
// `builtin_asset_dir`/builtin and may not leave it; any other text must lie,
// made canonical, inside one of the five managed folders of `data_root`.
// Answers the canonical absolute path. Reads the file system only.
Result<std::filesystem::path> resolve_asset_path_in(const std::filesystem::path& data_root, std::string_view path,
                                                    const std::filesystem::path& builtin_asset_dir);

// ----- Writing files -------------------------------------------------------

// Removes a file this process just wrote when it is not kept: a file written
// before a database insert that then failed goes again when the guard ends.
class WrittenFile {
 public:
  explicit WrittenFile(std::filesystem::path path) : path_(std::move(path)) {}
  WrittenFile(WrittenFile&& other) noexcept : path_(std::move(other.path_)), kept_(other.kept_) { other.kept_ = true; }
  WrittenFile& operator=(WrittenFile&&) = delete;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;
  ~WrittenFile() { discard(); }

  const std::filesystem::path& path() const { return path_; }
  std::string stored_text() const { return stored_path_text(path_); }
  // The file now belongs to a committed row: never removed by this guard.
  void keep() { kept_ = true; }
  // Removes the file now (ignoring a failure) unless kept.
  void discard() noexcept;

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// Writes `bytes` to `file`, creating or replacing it; never creates folders.
// On any failure (no folder, disk full, I/O error) whatever was written is
// removed and Storage with the file-system error's text is answered.
Status write_file_bytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Writes validated image bytes as `folder`/`stem`.`image.ext` and answers the
// guard of the new file (call keep() once the owning row is committed).
Result<WrittenFile> write_managed_image(const std::filesystem::path& folder, std::string_view stem,
                                        const ValidatedImage& image, std::span<const std::uint8_t> bytes);

// The rule behind `WorkspaceStore::save_upload_image`: validate, write
// uploads/img_<hex>.<ext> inside `data_root`, answer the stored path text.
Result<std::string> save_upload_image_in(const std::filesystem::path& data_root, std::span<const std::uint8_t> bytes);

// ----- Clean-up ------------------------------------------------------------

// Removes the file at a stored path if something (not a folder) exists there;
// every failure is ignored. A builtin text ("/builtin/...") or an empty one is
// never touched.
void remove_file_quietly(std::string_view stored_path) noexcept;
void remove_files_quietly(std::span<const std::string> stored_paths) noexcept;

// Removes the file at a stored path if one exists. Answers the file-system
// error of a failed removal (empty when removed or nothing was there).
// A builtin text is never touched and answers no error.
std::error_code remove_file_if_exists(std::string_view stored_path);

// Whether any generator card's stored parameters name `path` exactly in
// `refImageSource`, `bgImagePath` or an entry of `customLogoPaths`. Cards
// whose parameters cannot be read are passed over. Runs on the connection the
// caller has locked, inside the caller's transaction.
Result<bool> is_asset_path_referenced(sqlite::Connection& conn, std::string_view path);

}  // namespace vantoro
