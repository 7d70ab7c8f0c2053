#pragma once
// The builtin template and logo lists that the store seeds from (snake_case
// keys), read from their text with the strict text rules.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.hpp"

namespace vantoro {

// Keys: template_id, title, native_aspect_ratio, local_asset_path,
// recommended_workflow_id (required); example_main_title (empty when
// absent), example_sub_title, default_pop_fx (null or absent = none).
struct SeedBuiltinTemplateRaw {
  std::string template_id;
  std::string title;
  std::string native_aspect_ratio;
  std::string local_asset_path;
  std::string recommended_workflow_id;
  std::string example_main_title;
  std::optional<std::string> example_sub_title;
  std::optional<std::string> default_pop_fx;

  bool operator==(const SeedBuiltinTemplateRaw&) const = default;
};

// Keys: id, name, keywords, local_asset_path; all required.
struct SeedBuiltinLogoRaw {
  std::string id;
  std::string name;
  std::vector<std::string> keywords;
  std::string local_asset_path;

  bool operator==(const SeedBuiltinLogoRaw&) const = default;
};

// One failing entry fails the whole list.
ReadResult<std::vector<SeedBuiltinTemplateRaw>> seed_builtin_template_list_from_json(std::string_view text);
ReadResult<std::vector<SeedBuiltinLogoRaw>> seed_builtin_logo_list_from_json(std::string_view text);

}  // namespace vantoro
