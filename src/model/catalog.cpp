/*
 * Turns catalog text into typed workflow and model records by handing static field tables to the
 * shared record engine. Each table ties a JSON key to a struct member, a value kind and a required
 * flag, and a descriptor wraps the table for one struct. Descriptors nest by pointer: a workflow's
 * quality map points at the spec descriptor, a model's resolution list at the option descriptor.
 * The public functions only choose the record type and its matching descriptor.
 */
#include "model/catalog.hpp"

#include "model/record_engine.hpp"

namespace vantoro {

namespace {
using record_engine::FieldDesc;
using record_engine::RecordDesc;

const FieldDesc kQualitySpecFields[] = {
    VANTORO_FIELD(WorkflowQualitySpec, model, "model", Text, true),
    VANTORO_FIELD(WorkflowQualitySpec, resolution, "resolution", Text, true),
};
// Stands ahead of the workflow table, which takes its address to read each value of
// `quality_models`.
const RecordDesc kQualitySpec =
    record_engine::make_record_desc<WorkflowQualitySpec>("WorkflowQualitySpec", kQualitySpecFields);

const FieldDesc kWorkflowFields[] = {
    VANTORO_FIELD(WorkflowDefinition, workflow_id, "workflow_id", Text, true),
    VANTORO_FIELD(WorkflowDefinition, requires_persona, "requires_persona", Bool, true),
    VANTORO_FIELD(WorkflowDefinition, quality_models, "quality_models", RecordMap, true, &kQualitySpec),
    VANTORO_FIELD(WorkflowDefinition, default_quality, "default_quality", Text, true),
};
const RecordDesc kWorkflow = record_engine::make_record_desc<WorkflowDefinition>("WorkflowDefinition", kWorkflowFields);

const FieldDesc kResolutionFields[] = {
    VANTORO_FIELD(ModelResolutionOption, resolution, "resolution", Text, true),
    VANTORO_FIELD(ModelResolutionOption, credits, "credits", F64, true),
};
// Serves twice: nested inside a model, and as the top-level record when a `resolutions` array is
// read alone.
const RecordDesc kResolution =
    record_engine::make_record_desc<ModelResolutionOption>("ModelResolutionOption", kResolutionFields);

// The kind in each row agrees with the member's C++ type, here U64 for a std::uint64_t.
const FieldDesc kModelFields[] = {
    VANTORO_FIELD(CatalogModelDefinition, model_id, "model_id", Text, true),
    VANTORO_FIELD(CatalogModelDefinition, max_ref_images, "max_ref_images", U64, true),
    VANTORO_FIELD(CatalogModelDefinition, resolutions, "resolutions", RecordList, true, &kResolution),
};
const RecordDesc kModel =
    record_engine::make_record_desc<CatalogModelDefinition>("CatalogModelDefinition", kModelFields);
}  // namespace

ReadResult<std::vector<WorkflowDefinition>> workflow_definition_list_from_json(std::string_view text) {
  return record_engine::read_record_list_text<WorkflowDefinition>(text, kWorkflow);
}

ReadResult<std::vector<CatalogModelDefinition>> catalog_model_definition_list_from_json(std::string_view text) {
  return record_engine::read_record_list_text<CatalogModelDefinition>(text, kModel);
}

ReadResult<std::vector<ModelResolutionOption>> model_resolution_option_list_from_json(std::string_view text) {
  return record_engine::read_record_list_text<ModelResolutionOption>(text, kResolution);
}

}  // namespace vantoro
