#pragma once
// The durable job ledger: one `generation_jobs` row per paid image, its result
// card on the canvas, and the records the store hands to the generation
// pipeline. The table has no foreign key, so a job outlives its card, its
// generator card and its project, and a paid task can still be finished.
//
// Statuses of a job and of its card: "queued" → "uploading" → "generating" →
// "succeeded", or "failed" from any of them. Every status write of a run names
// the job's `attempt_seq`; a write naming an attempt that is no longer the
// job's current one changes nothing. Only retry and re-arm raise the attempt
// (by exactly 1); only the start-up recovery writes by status alone.
//
// Every change of a card's status, attempt, task, file link or error adds 1 to
// its `revision`; saving its position does not.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"
#include "model/library.hpp"
#include "workspace/core/layout.hpp"
#include "workspace/core/sqlite.hpp"

namespace vantoro {

// ---- Statuses, codes and texts --------------------------------------------

inline constexpr std::string_view kJobQueued = "queued";
inline constexpr std::string_view kJobUploading = "uploading";
inline constexpr std::string_view kJobGenerating = "generating";
inline constexpr std::string_view kJobSucceeded = "succeeded";
inline constexpr std::string_view kJobFailed = "failed";

// A task exists at the image service but its image has not been fetched yet:
// such a job is polled again without a new charge.
inline constexpr std::string_view kErrorNetworkRetryable = "NETWORK_RETRYABLE";
// The store's page code of a failure of the disk or the database. A job that
// failed so while its task exists is, like a "NETWORK_RETRYABLE" one, retried
// by asking for the same task again.
inline constexpr std::string_view kErrorStorage = "STORAGE_ERROR";
// The program stopped before the task was created: nothing was charged.
inline constexpr std::string_view kErrorInterrupted = "INTERRUPTED";

inline constexpr std::string_view kInterruptedMessage =
    "上次提交任务完成前软件已关闭（未扣积分），点击「重试此尺寸」即可继续";
// The program stopped after the task request was sent and before its answer
// was recorded: the service may have accepted, and charged, the task.
inline constexpr std::string_view kInterruptedAfterRequestMessage =
    "任务请求发出后软件已关闭，云端可能已受理并扣除积分；请先到 Kie "
    "账户核对该任务，再决定是否点击「重试此尺寸」（重试会重新提交并扣积分）";
inline constexpr std::string_view kRecoveredRetryableMessage = "云端任务已创建，重启后等待恢复查询结果（不重复扣积分）";

inline constexpr std::string_view kResultCardNotFound = "结果卡不存在";
inline constexpr std::string_view kRetryOnlyFailed = "仅失败状态的结果卡可执行重试（当前任务正在处理或已完成）";
inline constexpr std::string_view kRetryJobMissing = "未找到关联的生图任务记录";
inline constexpr std::string_view kBatchNeedsRatio = "请至少选择一个目标尺寸";
inline constexpr std::string_view kMissingProjectName = "默认爆款封面画布";
inline constexpr std::string_view kHistoryFileRemoveFailed = "无法清理本地图片文件（可能正被其他程序占用）：";

// ---- Records ----------------------------------------------------------------

// One job-ledger row as the store reads it back.
struct GenerationJob {
  std::string id;
  std::string result_card_id;
  std::string batch_id;
  std::string project_id_snapshot;
  std::string project_name_snapshot;
  std::string workflow_id;
  bool requires_persona = false;
  std::string aspect_ratio;
  std::string quality_tier;
  std::string bound_model;
  std::string resolution;
  std::string title_snapshot;
  GeneratorCardParams params_snapshot;
  std::int64_t attempt_seq = 1;
  std::string status;
  std::optional<std::string> task_id;

  bool operator==(const GenerationJob&) const = default;
};

// A job and its result card while that exists.
struct JobWithCard {
  GenerationJob job;
  std::optional<ResultCard> card;

  bool operator==(const JobWithCard&) const = default;
};

// The answer of a dispatch: the batch and, per aspect ratio in list order, the
// job with its (always present) card.
struct CreatedBatch {
  GenerationBatch batch;
  std::vector<JobWithCard> jobs;

  bool operator==(const CreatedBatch&) const = default;
};

// The answer of a completion: the new history cover, and the card of that
// attempt when it still exists.
struct CompletedJob {
  HistoryCover cover;
  std::optional<ResultCard> card;

  bool operator==(const CompletedJob&) const = default;
};

// The answer of a retry: the job at its new attempt, the card as read after the
// change, and the kept task id when the job was put back to "generating" (poll
// that task again); absent means a full new run.
struct RetryOutcome {
  GenerationJob job;
  ResultCard card;
  std::optional<std::string> task_id;

  bool operator==(const RetryOutcome&) const = default;
};

// A job id and its attempt, as the re-arm selects them.
struct JobAttempt {
  std::string job_id;
  std::int64_t attempt_seq = 0;

  bool operator==(const JobAttempt&) const = default;
};

// ---- Pure rules -------------------------------------------------------------

// The title a job, its card and its history cover keep:
//  - title mode exactly "clean_base": "{template title}_无字底图" with the
//    stored template title untrimmed when it is non-blank, else "无字纯净封面底图";
//  - otherwise the trimmed main title when non-blank, else the stored template
//    title untrimmed when present (even blank), else "Vantoro封面".
std::string default_title_snapshot(const GeneratorCardParams& params);

// Height of a result card by its aspect ratio alone ("3:4" 516, "4:3" 400,
// "9:16" 636, "16:9" 348, anything else 516).
double result_card_height(std::string_view aspect_ratio);

// One rect per ratio in list order: x0 + 312 × i, y0, 280 wide, the ratio's
// card height. All share y, so collision resolution moves the row as a whole.
std::vector<CanvasRect> place_batch_result_rects(std::span<const std::string> aspect_ratios, double x0, double y0);

// ---- Column lists and row readers -------------------------------------------

// The 21 columns of a result card in the order `map_result_card_row` reads
// them, from `result_cards` aliased "rc" left-joined with its batch "b" (the
// batch index defaults to 1 when the batch row is gone). Append WHERE/ORDER.
inline constexpr std::string_view kSelectResultCardSql =
    "SELECT rc.id, rc.job_id, rc.project_id, rc.batch_id, COALESCE(b.batch_index, 1), rc.generator_card_id, "
    "rc.aspect_ratio, rc.title_snapshot, rc.pos_x, rc.pos_y, rc.attempt_seq, rc.revision, rc.status, "
    "rc.task_id, rc.history_cover_id, rc.local_file_path, rc.export_warning, rc.error_code, "
    "rc.error_message, rc.created_at, rc.updated_at "
    "FROM result_cards rc LEFT JOIN generation_batches b ON b.id = rc.batch_id ";

// The 12 columns of a batch in the order `map_generation_batch_row` reads them.
inline constexpr std::string_view kSelectGenerationBatchSql =
    "SELECT id, project_id, generator_card_id, workflow_id, requires_persona, batch_index, quality_tier, "
    "bound_model, resolution, prompt_snapshot, params_snapshot_json, created_at FROM generation_batches ";

// The 16 columns of `GenerationJob` in record order.
inline constexpr std::string_view kSelectGenerationJobSql =
    "SELECT id, result_card_id, batch_id, project_id_snapshot, project_name_snapshot, workflow_id, "
    "requires_persona, aspect_ratio, quality_tier, bound_model, resolution, title_snapshot, "
    "params_snapshot_json, attempt_seq, status, task_id FROM generation_jobs ";

// Each reads its columns by position; a stored value of another type fails the
// read with Storage. A parameter snapshot that cannot be read gives the
// default parameters.
Result<ResultCard> map_result_card_row(const sqlite::Statement& row);
Result<GenerationBatch> map_generation_batch_row(const sqlite::Statement& row);
Result<GenerationJob> map_generation_job_row(const sqlite::Statement& row);
Result<std::string> map_result_card_id_row(const sqlite::Statement& row);
Result<JobAttempt> map_job_attempt_row(const sqlite::Statement& row);

// ---- Reads on a connection the caller has locked ----------------------------

Result<std::optional<GenerationJob>> read_generation_job(sqlite::Connection& conn, std::string_view job_id);
Result<std::optional<ResultCard>> read_result_card(sqlite::Connection& conn, std::string_view result_card_id);
// The id of the result card of that job and attempt; absent when none.
Result<std::optional<std::string>> find_result_card_for_attempt(sqlite::Connection& conn, std::string_view job_id,
                                                                std::int64_t attempt_seq);

// A parameter snapshot from its stored text; the default parameters when the
// text cannot be read.
GeneratorCardParams snapshot_params_from_text(std::string_view text);

}  // namespace vantoro
