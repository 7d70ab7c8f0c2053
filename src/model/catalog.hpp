#pragma once
// The builtin workflow and model catalogs (snake_case keys, every listed key
// required, unknown keys skipped), read from their text with the strict text
// rules.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.hpp"

namespace vantoro {

// Keys: model, resolution.
struct WorkflowQualitySpec {
  std::string model;
  std::string resolution;

  bool operator==(const WorkflowQualitySpec&) const = default;
};

// Keys: workflow_id, requires_persona, quality_models, default_quality.
struct WorkflowDefinition {
  std::string workflow_id;
  bool requires_persona = false;
  // Tier ("1K", "2K", …) to its spec; a tier repeated in one object keeps the later value.
  std::map<std::string, WorkflowQualitySpec> quality_models;
  std::string default_quality;

  bool operator==(const WorkflowDefinition&) const = default;
};

// Keys: resolution, credits.
struct ModelResolutionOption {
  std::string resolution;
  double credits = 0.0;

  bool operator==(const ModelResolutionOption&) const = default;
};

// Keys: model_id, max_ref_images, resolutions.
struct CatalogModelDefinition {
  std::string model_id;
  std::uint64_t max_ref_images = 0;
  std::vector<ModelResolutionOption> resolutions;

  bool operator==(const CatalogModelDefinition&) const = default;
};

// The whole workflow catalog text (a JSON array), in catalog order.
ReadResult<std::vector<WorkflowDefinition>> workflow_definition_list_from_json(std::string_view text);
// The whole model catalog text (a JSON array), in catalog order.
ReadResult<std::vector<CatalogModelDefinition>> catalog_model_definition_list_from_json(std::string_view text);
// A text holding one model's `resolutions` array.
ReadResult<std::vector<ModelResolutionOption>> model_resolution_option_list_from_json(std::string_view text);

}  // namespace vantoro
