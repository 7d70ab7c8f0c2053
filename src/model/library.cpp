/*
 * Appends library records to a buffer as compact JSON objects, one overload per record type. Each
 * chain passes a member to ObjectWriter, which calls the write_json overload for that member's
 * type, so nested records and lists of records come out through the same mechanism. The order of
 * the field calls is the order of the keys in the output, and end() has to close the chain because
 * nothing else writes the final brace.
 */
#include "model/library.hpp"

namespace vantoro {

void write_json(std::string& out, const Persona& p) {
  ObjectWriter(out)
      .field("id", p.id)
      .field("label", p.label)
      .field("localFilePath", p.local_file_path)
      .field("isDefault", p.is_default)
      .field("createdAt", p.created_at)
      .end();
}

// The key is always written: an export_warning that holds no text comes out as
// "exportWarning":null.
void write_json(std::string& out, const HistoryCover& c) {
  ObjectWriter(out)
      .field("id", c.id)
      .field("projectIdSnapshot", c.project_id_snapshot)
      .field("projectNameSnapshot", c.project_name_snapshot)
      .field("workflowId", c.workflow_id)
      .field("aspectRatio", c.aspect_ratio)
      .field("qualityTier", c.quality_tier)
      .field("titleSnapshot", c.title_snapshot)
      .field("localFilePath", c.local_file_path)
      .field("exportWarning", c.export_warning)
      .field("createdAt", c.created_at)
      .end();
}

void write_json(std::string& out, const TemplateGroup& g) {
  ObjectWriter(out)
      .field("id", g.id)
      .field("name", g.name)
      .field("sortOrder", g.sort_order)
      .field("isDefault", g.is_default)
      .field("templateCount", g.template_count)
      .field("createdAt", g.created_at)
      .end();
}

void write_json(std::string& out, const TemplateItem& t) {
  ObjectWriter(out)
      .field("id", t.id)
      .field("groupId", t.group_id)
      .field("title", t.title)
      .field("localAssetPath", t.local_asset_path)
      .field("nativeAspectRatio", t.native_aspect_ratio)
      .field("recommendedWorkflowId", t.recommended_workflow_id)
      .field("exampleMainTitle", t.example_main_title)
      .field("exampleSubTitle", t.example_sub_title)
      .field("defaultPopFx", t.default_pop_fx)
      .field("isBuiltin", t.is_builtin)
      .field("createdAt", t.created_at)
      .field("updatedAt", t.updated_at)
      .end();
}

// The vector template in json_writer.hpp writes both lists and calls the group and item overloads
// above for each element. A library with nothing in it gives {"groups":[],"templates":[]}.
void write_json(std::string& out, const TemplateLibrary& l) {
  ObjectWriter(out).field("groups", l.groups).field("templates", l.templates).end();
}

void write_json(std::string& out, const ProductLogo& l) {
  ObjectWriter(out)
      .field("id", l.id)
      .field("name", l.name)
      .field("keywords", l.keywords)
      .field("localAssetPath", l.local_asset_path)
      .field("isBuiltin", l.is_builtin)
      .field("createdAt", l.created_at)
      .field("updatedAt", l.updated_at)
      .end();
}

}  // namespace vantoro
