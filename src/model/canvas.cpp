/*
 * Converts the canvas records to JSON text and reads two of them, the viewport and the node
 * position patch, back from JSON. The writers list their keys by hand and chain them through an
 * ObjectWriter over the caller's string. The readers hold no parsing code: they pass a constant
 * descriptor to record_engine, and variants for one type differ only in the input and shape they
 * accept. Keys are camelCase while members are snake_case, so a renamed member does not rename its
 * key.
 */
#include "model/canvas.hpp"

#include <nlohmann/json.hpp>

#include "model/record_engine.hpp"

namespace vantoro {

namespace {
using record_engine::FieldDesc;
using record_engine::RecordDesc;
using record_engine::Shape;

// These keys repeat the ones that the viewport writer below emits, which lets a written viewport
// be read back. Change both together.
const FieldDesc kViewportFields[] = {
    VANTORO_FIELD(CanvasViewport, x, "x", F64, true),
    VANTORO_FIELD(CanvasViewport, y, "y", F64, true),
    VANTORO_FIELD(CanvasViewport, zoom, "zoom", F64, true),
};
// Built from the table above, which has to be defined first: objects in one file are initialised
// in the order of their definitions. The readers share this one constant descriptor.
const RecordDesc kViewport = record_engine::make_record_desc<CanvasViewport>("CanvasViewport", kViewportFields);

// Patches are only read in this file, so this table alone fixes their keys here, for instance
// "nodeKind" for node_kind.
const FieldDesc kPatchFields[] = {
    VANTORO_FIELD(NodePositionPatch, id, "id", Text, true),
    VANTORO_FIELD(NodePositionPatch, node_kind, "nodeKind", Text, true),
    VANTORO_FIELD(NodePositionPatch, pos_x, "posX", F64, true),
    VANTORO_FIELD(NodePositionPatch, pos_y, "posY", F64, true),
};
const RecordDesc kPatch = record_engine::make_record_desc<NodePositionPatch>("NodePositionPatch", kPatchFields);
}  // namespace

// The temporary writer lives until the end of the full statement, so one chain covers the whole
// object. end() has to be the last call.
void write_json(std::string& out, const CanvasViewport& v) {
  ObjectWriter(out).field("x", v.x).field("y", v.y).field("zoom", v.zoom).end();
}

void write_json(std::string& out, const ProjectSummary& s) {
  ObjectWriter(out)
      .field("id", s.id)
      .field("name", s.name)
      .field("generatorCount", s.generator_count)
      .field("resultCount", s.result_count)
      .field("createdAt", s.created_at)
      .field("updatedAt", s.updated_at)
      .end();
}

// The fields here are whole records and lists, so a changed key in one of the card or batch
// writers also changes the text of every bundle that holds such a record.
void write_json(std::string& out, const ProjectBundle& b) {
  ObjectWriter(out)
      .field("project", b.project)
      .field("viewport", b.viewport)
      .field("generatorCards", b.generator_cards)
      .field("batches", b.batches)
      .field("resultCards", b.result_cards)
      .field("imageCards", b.image_cards)
      .end();
}

void write_json(std::string& out, const GeneratorCard& c) {
  ObjectWriter(out)
      .field("id", c.id)
      .field("projectId", c.project_id)
      .field("workflowId", c.workflow_id)
      .field("sourceResultCardId", c.source_result_card_id)
      .field("posX", c.pos_x)
      .field("posY", c.pos_y)
      .field("params", c.params)
      .field("createdAt", c.created_at)
      .field("updatedAt", c.updated_at)
      .end();
}

// The values come from the batch alone, including the prompt and parameter snapshots. The
// generator card is not consulted, so a later edit of the card does not alter what is written for
// the batch.
void write_json(std::string& out, const GenerationBatch& b) {
  ObjectWriter(out)
      .field("id", b.id)
      .field("projectId", b.project_id)
      .field("generatorCardId", b.generator_card_id)
      .field("workflowId", b.workflow_id)
      .field("requiresPersona", b.requires_persona)
      .field("batchIndex", b.batch_index)
      .field("qualityTier", b.quality_tier)
      .field("boundModel", b.bound_model)
      .field("resolution", b.resolution)
      .field("promptSnapshot", b.prompt_snapshot)
      .field("paramsSnapshot", b.params_snapshot)
      .field("createdAt", b.created_at)
      .end();
}

// ShellEventNotifier::card_updated also sends a ResultCard as JSON, so its keys matter to event
// listeners as well as to callers of commands. The card's own id and its job id are separate keys,
// as are the attempt number and the revision.
void write_json(std::string& out, const ResultCard& c) {
  ObjectWriter(out)
      .field("id", c.id)
      .field("jobId", c.job_id)
      .field("projectId", c.project_id)
      .field("batchId", c.batch_id)
      .field("batchIndex", c.batch_index)
      .field("generatorCardId", c.generator_card_id)
      .field("aspectRatio", c.aspect_ratio)
      .field("titleSnapshot", c.title_snapshot)
      .field("posX", c.pos_x)
      .field("posY", c.pos_y)
      .field("attemptSeq", c.attempt_seq)
      .field("revision", c.revision)
      .field("status", c.status)
      .field("taskId", c.task_id)
      .field("historyCoverId", c.history_cover_id)
      .field("localFilePath", c.local_file_path)
      .field("exportWarning", c.export_warning)
      .field("errorCode", c.error_code)
      .field("errorMessage", c.error_message)
      .field("createdAt", c.created_at)
      .field("updatedAt", c.updated_at)
      .end();
}

// An image card is written with its project id only; it has no batch, job or generator card id,
// and carries its natural size instead.
void write_json(std::string& out, const CanvasImageCard& c) {
  ObjectWriter(out)
      .field("id", c.id)
      .field("projectId", c.project_id)
      .field("title", c.title)
      .field("aspectRatio", c.aspect_ratio)
      .field("naturalWidth", c.natural_width)
      .field("naturalHeight", c.natural_height)
      .field("localFilePath", c.local_file_path)
      .field("posX", c.pos_x)
      .field("posY", c.pos_y)
      .field("createdAt", c.created_at)
      .field("updatedAt", c.updated_at)
      .end();
}

// Takes raw text, while the three readers below take a JSON value that is already parsed. All four
// use the same descriptor, so a change to the field table reaches them together.
ReadResult<CanvasViewport> canvas_viewport_from_json_text(std::string_view text) {
  return record_engine::read_record_text<CanvasViewport>(text, kViewport);
}
// Restricts the input to the object form; the next reader restricts it to the array form.
ReadResult<CanvasViewport> canvas_viewport_from_json_object(const nlohmann::json& value) {
  return record_engine::read_record_value<CanvasViewport>(value, kViewport, Shape::ObjectOnly);
}
ReadResult<CanvasViewport> canvas_viewport_from_json_array(const nlohmann::json& value) {
  return record_engine::read_record_value<CanvasViewport>(value, kViewport, Shape::ArrayOnly);
}
// Passes no shape, so the engine's default decides which forms are accepted.
ReadResult<CanvasViewport> canvas_viewport_from_json_value(const nlohmann::json& value) {
  return record_engine::read_record_value<CanvasViewport>(value, kViewport);
}

ReadResult<NodePositionPatch> node_position_patch_from_json_object(const nlohmann::json& value) {
  return record_engine::read_record_value<NodePositionPatch>(value, kPatch, Shape::ObjectOnly);
}
ReadResult<NodePositionPatch> node_position_patch_from_json_array(const nlohmann::json& value) {
  return record_engine::read_record_value<NodePositionPatch>(value, kPatch, Shape::ArrayOnly);
}
ReadResult<NodePositionPatch> node_position_patch_from_json_value(const nlohmann::json& value) {
  return record_engine::read_record_value<NodePositionPatch>(value, kPatch);
}
// Takes the whole list as one JSON value and applies the patch descriptor to its elements. The
// outcome, including a failure, is returned as the engine gives it.
ReadResult<std::vector<NodePositionPatch>> node_position_patch_list_from_json(const nlohmann::json& value) {
  return record_engine::read_record_list_value<NodePositionPatch>(value, kPatch);
}

}  // namespace vantoro
