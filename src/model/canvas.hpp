#pragma once
// One project's canvas as the page sees it: the view, the three kinds of
// node, the batches, the project summary and the whole loaded project.
// Timestamps are whole seconds since 1970; coordinates and zoom are floats.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/generator_card_params.hpp"
#include "model/json_reader.hpp"
#include "model/json_writer.hpp"

namespace vantoro {

// Keys: x, y, zoom; all required on reading. The initialisers are a new
// project's view (x 60, y 60, zoom 0.9), also the fallback for an unreadable
// stored viewport.
struct CanvasViewport {
  double x = 60.0;
  double y = 60.0;
  double zoom = 0.9;

  bool operator==(const CanvasViewport&) const = default;
};

// Keys: id, nodeKind ("generator", "result" or "image"), posX, posY; all
// required. Read only.
struct NodePositionPatch {
  std::string id;
  std::string node_kind;
  double pos_x = 0.0;
  double pos_y = 0.0;

  bool operator==(const NodePositionPatch&) const = default;
};

// Keys: id, name, generatorCount, resultCount, createdAt, updatedAt.
struct ProjectSummary {
  std::string id;
  std::string name;
  std::uint64_t generator_count = 0;
  std::uint64_t result_count = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const ProjectSummary&) const = default;
};

// Keys: id, projectId, workflowId, sourceResultCardId, posX, posY, params,
// createdAt, updatedAt.
struct GeneratorCard {
  std::string id;
  std::string project_id;
  std::string workflow_id;
  std::optional<std::string> source_result_card_id;
  double pos_x = 0.0;
  double pos_y = 0.0;
  GeneratorCardParams params;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const GeneratorCard&) const = default;
};

// Keys: id, projectId, generatorCardId, workflowId, requiresPersona,
// batchIndex, qualityTier, boundModel, resolution, promptSnapshot,
// paramsSnapshot, createdAt.
struct GenerationBatch {
  std::string id;
  std::string project_id;
  std::string generator_card_id;
  std::string workflow_id;
  bool requires_persona = false;
  std::int64_t batch_index = 0;
  std::string quality_tier;
  std::string bound_model;
  std::string resolution;
  std::string prompt_snapshot;
  GeneratorCardParams params_snapshot;
  std::int64_t created_at = 0;

  bool operator==(const GenerationBatch&) const = default;
};

// Keys: id, jobId, projectId, batchId, batchIndex, generatorCardId,
// aspectRatio, titleSnapshot, posX, posY, attemptSeq, revision, status,
// taskId, historyCoverId, localFilePath, exportWarning, errorCode,
// errorMessage, createdAt, updatedAt.
struct ResultCard {
  std::string id;
  std::string job_id;
  std::string project_id;
  std::string batch_id;
  std::int64_t batch_index = 0;
  std::string generator_card_id;
  std::string aspect_ratio;
  std::string title_snapshot;
  double pos_x = 0.0;
  double pos_y = 0.0;
  std::int64_t attempt_seq = 0;
  std::int64_t revision = 0;
  std::string status;  // "queued", "uploading", "generating", "succeeded", "failed"
  std::optional<std::string> task_id;
  std::optional<std::string> history_cover_id;
  std::optional<std::string> local_file_path;
  std::optional<std::string> export_warning;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const ResultCard&) const = default;
};

// Keys: id, projectId, title, aspectRatio, naturalWidth, naturalHeight,
// localFilePath, posX, posY, createdAt, updatedAt.
struct CanvasImageCard {
  std::string id;
  std::string project_id;
  std::string title;
  std::string aspect_ratio;
  std::uint32_t natural_width = 0;
  std::uint32_t natural_height = 0;
  std::string local_file_path;
  double pos_x = 0.0;
  double pos_y = 0.0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const CanvasImageCard&) const = default;
};

// Keys: project, viewport, generatorCards, batches, resultCards, imageCards.
struct ProjectBundle {
  ProjectSummary project;
  CanvasViewport viewport;
  std::vector<GeneratorCard> generator_cards;
  std::vector<GenerationBatch> batches;
  std::vector<ResultCard> result_cards;
  std::vector<CanvasImageCard> image_cards;

  bool operator==(const ProjectBundle&) const = default;
};

void write_json(std::string& out, const CanvasViewport& viewport);  // also the viewport_json text
void write_json(std::string& out, const ProjectSummary& summary);
void write_json(std::string& out, const ProjectBundle& bundle);
void write_json(std::string& out, const GeneratorCard& card);
void write_json(std::string& out, const GenerationBatch& batch);
void write_json(std::string& out, const ResultCard& card);
void write_json(std::string& out, const CanvasImageCard& card);

// Text reader of the stored viewport_json (strict text rules).
ReadResult<CanvasViewport> canvas_viewport_from_json_text(std::string_view text);
// Value readers of the `viewport` argument.
ReadResult<CanvasViewport> canvas_viewport_from_json_object(const nlohmann::json& value);
ReadResult<CanvasViewport> canvas_viewport_from_json_array(const nlohmann::json& value);
ReadResult<CanvasViewport> canvas_viewport_from_json_value(const nlohmann::json& value);

// Value readers of one element of the `positions` argument, and of the list
// (each element in either form; the first failing element fails the list).
ReadResult<NodePositionPatch> node_position_patch_from_json_object(const nlohmann::json& value);
ReadResult<NodePositionPatch> node_position_patch_from_json_array(const nlohmann::json& value);
ReadResult<NodePositionPatch> node_position_patch_from_json_value(const nlohmann::json& value);
ReadResult<std::vector<NodePositionPatch>> node_position_patch_list_from_json(const nlohmann::json& value);

}  // namespace vantoro
