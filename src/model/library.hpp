#pragma once
// The libraries that outlive a project: personas, history covers, template
// groups and templates, product logos. Written only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json_writer.hpp"

namespace vantoro {

// Keys: id, label, localFilePath, isDefault, createdAt.
struct Persona {
  std::string id;
  std::string label;
  std::string local_file_path;
  bool is_default = false;
  std::int64_t created_at = 0;

  bool operator==(const Persona&) const = default;
};

// Keys: id, projectIdSnapshot, projectNameSnapshot, workflowId, aspectRatio,
// qualityTier, titleSnapshot, localFilePath, exportWarning, createdAt.
struct HistoryCover {
  std::string id;
  std::string project_id_snapshot;
  std::string project_name_snapshot;
  std::string workflow_id;
  std::string aspect_ratio;
  std::string quality_tier;
  std::string title_snapshot;
  std::string local_file_path;
  std::optional<std::string> export_warning;
  std::int64_t created_at = 0;

  bool operator==(const HistoryCover&) const = default;
};

// Keys: id, name, sortOrder, isDefault, templateCount, createdAt.
struct TemplateGroup {
  std::string id;
  std::string name;
  std::int64_t sort_order = 0;
  bool is_default = false;
  std::uint64_t template_count = 0;
  std::int64_t created_at = 0;

  bool operator==(const TemplateGroup&) const = default;
};

// Keys: id, groupId, title, localAssetPath, nativeAspectRatio,
// recommendedWorkflowId, exampleMainTitle, exampleSubTitle, defaultPopFx,
// isBuiltin, createdAt, updatedAt.
struct TemplateItem {
  std::string id;
  std::string group_id;
  std::string title;
  std::string local_asset_path;
  std::string native_aspect_ratio;
  std::string recommended_workflow_id;
  std::string example_main_title;
  std::string example_sub_title;
  std::string default_pop_fx;
  bool is_builtin = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const TemplateItem&) const = default;
};

// Keys: groups, templates.
struct TemplateLibrary {
  std::vector<TemplateGroup> groups;
  std::vector<TemplateItem> templates;

  bool operator==(const TemplateLibrary&) const = default;
};

// Keys: id, name, keywords, localAssetPath, isBuiltin, createdAt, updatedAt.
struct ProductLogo {
  std::string id;
  std::string name;
  std::vector<std::string> keywords;
  std::string local_asset_path;
  bool is_builtin = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const ProductLogo&) const = default;
};

void write_json(std::string& out, const Persona& persona);
void write_json(std::string& out, const HistoryCover& cover);
void write_json(std::string& out, const TemplateGroup& group);
void write_json(std::string& out, const TemplateItem& item);
void write_json(std::string& out, const TemplateLibrary& library);
void write_json(std::string& out, const ProductLogo& logo);

}  // namespace vantoro
