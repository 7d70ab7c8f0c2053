#pragma once
// Row readers and locked-connection queries of projects, canvas image cards,
// the template library and the product logos, and the keyword rule of logos.
// The operations themselves are members of `WorkspaceStore`.
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "model/canvas.hpp"
#include "model/library.hpp"
#include "workspace/core/sqlite.hpp"

namespace vantoro {

// ---- Texts the operations answer with ----------------------------------------

inline constexpr std::string_view kUnnamedProjectName = "未命名封面画布";
inline constexpr std::string_view kProjectNameEmpty = "工程名称不能为空";
inline constexpr std::string_view kProjectNotFoundForRename = "未找到该画布工程";
inline constexpr std::string_view kProjectNotFound = "画布工程不存在";

inline constexpr std::string_view kImageCardDefaultTitle = "本地参考图";
inline constexpr std::string_view kImageCardNotFound = "画布图片卡不存在";
inline constexpr std::string_view kPromoteNeedsLocalFile = "仅已生成成功且本地原图存在的结果卡可衍生新生成卡";
inline constexpr std::string_view kPromoteResultFileGone = "该结果图的本地文件已从历史成片库清理，无法继续衍生";
inline constexpr std::string_view kPromoteJobMissing = "未找到源批次快照";
inline constexpr std::string_view kPromoteImageFileGone = "该图片卡对应的本地图片文件不存在，无法衍生生成卡";
inline constexpr std::string_view kPromotedFromResultTitle = "上一轮结果图衍生";

inline constexpr std::string_view kGroupNameRequired = "请输入分组名称";
inline constexpr std::string_view kGroupNameEmpty = "分组名称不能为空";
inline constexpr std::string_view kGroupNameTakenPrefix = "已存在同名分组「";
inline constexpr std::string_view kGroupNameTakenSuffix = "」";
inline constexpr std::string_view kGroupNotFoundForRename = "未找到目标模板分组";
inline constexpr std::string_view kDefaultGroupIdUndeletable =
    "默认分组不可删除（您可以直接重命名、移动或删除该组内的任意模板）";
inline constexpr std::string_view kDefaultGroupUndeletable = "默认分组不可删除";
inline constexpr std::string_view kGroupNotFoundForDelete = "未找到待删除的模板分组";
inline constexpr std::string_view kTargetGroupNotFound = "目标分组不存在";
inline constexpr std::string_view kTemplateNotFoundForMove = "未找到待移动的模板";
inline constexpr std::string_view kTemplateTitleEmpty = "模板名称不能为空";
inline constexpr std::string_view kTemplateNotFoundForRename = "未找到目标模板";
inline constexpr std::string_view kTemplateNotFoundForDelete = "未找到待删除的模板";
inline constexpr std::string_view kCustomTemplateDefaultTitle = "自定义封面模板";

inline constexpr std::string_view kCustomLogoDefaultName = "自定义产品";
inline constexpr std::string_view kLogoNameEmpty = "产品 Logo 名称不能为空";
inline constexpr std::string_view kLogoNotFoundForUpdate = "未找到目标产品 Logo";
inline constexpr std::string_view kLogoNotFoundForDelete = "未找到待删除的产品 Logo";

// Lengths in characters (Unicode scalar values), after trimming.
inline constexpr std::size_t kGroupNameMaxChars = 24;
inline constexpr std::size_t kTemplateTitleMaxChars = 40;
inline constexpr std::size_t kImageCardTitleMaxChars = 40;
inline constexpr std::size_t kLogoNameMaxChars = 32;
inline constexpr std::size_t kLogoKeywordMaxChars = 32;

// ---- Row readers ---------------------------------------------------------------

// Columns: id, name, created_at, updated_at, generator count, result count.
Result<ProjectSummary> map_project_summary_row(const sqlite::Statement& row);

// The eleven columns of kSelectCanvasImageCardSql, in that order. A pixel size
// below 0 reads as 0; the record keeps the low 32 bits.
inline constexpr std::string_view kSelectCanvasImageCardSql =
    "SELECT id, project_id, title, aspect_ratio, natural_width, natural_height, local_file_path, pos_x, pos_y, "
    "created_at, updated_at FROM canvas_image_cards ";
Result<CanvasImageCard> map_canvas_image_card_row(const sqlite::Statement& row);

// ---- Reads on a connection the caller has locked ---------------------------------

// Groups (default first, then by sort order, then oldest first) with their
// template counts; templates newest first.
Result<TemplateLibrary> query_template_library(sqlite::Connection& conn);

// Imported logos first, then builtin ones; each newest first, ties by id. A
// keyword text that is not a JSON array of strings reads as no keywords.
Result<std::vector<ProductLogo>> query_product_logos(sqlite::Connection& conn);

// ---- Pure rules -----------------------------------------------------------------

// The stored keyword list of a logo: every text split at line feeds, commas,
// semicolons, "，" and "；"; each piece trimmed, empty ones and ones equal to an
// earlier keyword (ASCII letters without regard to case) skipped, the rest cut
// to 32 characters. None left: the trimmed name cut to 32, when not empty.
std::vector<std::string> normalize_logo_keywords(std::string_view name, const std::vector<std::string>& keywords);

}  // namespace vantoro
