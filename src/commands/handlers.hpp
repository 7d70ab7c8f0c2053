#pragma once
// The command handlers: the commands that do more than call one store
// operation (those are rows of the command table that call the store
// directly). Each is given the application state and its arguments in the
// order of its row. They are thin: the store checks, places and files
// everything; the orchestrator runs the paid work. A handler answers its
// result or the operation's AppError unchanged.
//
// Synchronous handlers run on the thread that delivered the command; the
// task handlers are coroutines of the shared runtime.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"
#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"
#include "model/library.hpp"
#include "model/payloads.hpp"
#include "model/settings.hpp"
#include "network/network_records.hpp"
#include "runtime/runtime.hpp"

namespace vantoro {

struct AppState;

// ---- Projects, cards and canvas ----

// The workflow and parameters of a project's first generator card.
inline constexpr std::string_view kFirstCardWorkflowId = "viral_cover_recreate_v1";
GeneratorCardParams first_card_params();
// Storage "初始化默认工程失败": no project at all.
inline constexpr std::string_view kNoProjectMessage = "初始化默认工程失败";

Result<BootstrapPayload> bootstrap_studio(AppState& state);
// Then resumes the retryable jobs whose result card is gone.
Result<std::vector<ProjectSummary>> delete_project(AppState& state, const std::string& project_id);
Result<GeneratorCard> create_generator_card(AppState& state, const std::string& project_id,
                                            const std::string& workflow_id, std::optional<double> pos_x,
                                            std::optional<double> pos_y, const GeneratorCardParams& initial_params);
// Then resumes the retryable jobs whose result card is gone.
Status delete_generator_card(AppState& state, const std::string& card_id);
// Then resumes the retryable jobs whose result card is gone.
Status delete_result_card(AppState& state, const std::string& result_card_id);

// ---- Libraries ----

Result<TemplateLibrary> import_custom_template_bytes(AppState& state, const std::string& group_id,
                                                     const std::string& title, const std::vector<std::uint8_t>& bytes);
Result<std::vector<ProductLogo>> update_product_logo(AppState& state, const std::string& logo_id,
                                                     const std::string& name, const std::vector<std::string>& keywords);

// ---- API key, credits, connectivity ----

// Keys shorter than this many bytes after trimming are refused.
inline constexpr std::size_t kMinApiKeyBytes = 8;
inline constexpr std::string_view kInvalidApiKeyMessage = "请输入有效的 Kie.ai API Key";

Task<Result<CreditBalance>> save_kie_api_key(std::shared_ptr<AppState> state, std::string api_key);
Result<KieKeyStatus> clear_kie_api_key(AppState& state);
Task<Result<CreditBalance>> fetch_kie_credits(std::shared_ptr<AppState> state);
Task<Result<NetworkProbeResult>> test_network_connectivity(std::shared_ptr<AppState> state, NetworkSettings network);

// ---- Generation ----

Task<Result<BatchDispatchResult>> dispatch_generation_batch(std::shared_ptr<AppState> state,
                                                            std::string generator_card_id, std::string workflow_id,
                                                            GeneratorCardParams params);
Task<Result<ResultCard>> retry_result_card(std::shared_ptr<AppState> state, std::string result_card_id);

// Resumes retryable jobs; the count and any failure are dropped. Used after
// deletes (only orphans) and by the key, credit and probe commands (all).
void resume_retryable_jobs_quietly(AppState& state, bool only_orphans);

}  // namespace vantoro
