#pragma once
// The starting content of a database and its builtin data.
//
// The store seeds its builtin templates and logos from copies of the builtin
// catalogs compiled into the program: the texts below are byte for byte
// public/builtin/templates.json and public/builtin/logos.json, generated at
// build time from those files, so there is one source.
//
// `ensure_default_project`, `seed_builtin_templates` and `seed_builtin_logos`
// are opening steps, declared in workspace/core/store.hpp; the first card of a
// project is `WorkspaceStore::seed_initial_generator_card`.
#include <array>
#include <string_view>

namespace vantoro {

extern const std::string_view kBuiltinTemplatesJson;
extern const std::string_view kBuiltinLogosJson;

inline constexpr std::string_view kDefaultProjectName = "默认爆款封面画布";
inline constexpr std::string_view kDefaultTemplateGroupId = "grp_default";
inline constexpr std::string_view kDefaultTemplateGroupName = "默认分组";

// Builtin templates of earlier versions, removed when the templates are
// refreshed (rows marked builtin only).
inline constexpr std::array<std::string_view, 6> kRetiredBuiltinTemplateIds = {
    "tpl_shock_001", "tpl_review_002", "tpl_biz_003", "tpl_story_004", "tpl_style_005", "tpl_shock_006"};

inline constexpr std::string_view kTemplateListParseFailedPrefix = "解析内置模板清单失败：";
inline constexpr std::string_view kLogoListParseFailedPrefix = "解析内置 logos.json 失败：";

}  // namespace vantoro
