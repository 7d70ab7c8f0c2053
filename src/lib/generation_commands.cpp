// Dispatch and retry: the command forms of the orchestrator's operations, and
// the quiet resumption that deletes and the key commands start.
#include "kie/orchestrator.hpp"
#include "lib/app_state.hpp"
#include "lib/handlers.hpp"

namespace vantoro {

namespace {

// Interim: the job runs are landing separately; until the orchestrator has
// them these commands answer that generation is not available yet.
inline AppError runs_unavailable() { return AppError::validation("生图任务执行尚未接入"); }

template <typename O>
Task<Result<BatchDispatchResult>> dispatch_with(std::shared_ptr<O> orchestrator, std::string card_id,
                                                std::string workflow_id, GeneratorCardParams params) {
  if constexpr (requires { orchestrator->dispatch_batch(card_id, workflow_id, params); }) {
    auto op = orchestrator->dispatch_batch(std::move(card_id), std::move(workflow_id), std::move(params));
    auto result = co_await std::move(op);
    co_return result;
  } else {
    co_return fail(runs_unavailable());
  }
}

template <typename O>
Result<ResultCard> retry_with(O& orchestrator, const std::string& result_card_id) {
  if constexpr (requires { orchestrator.retry_result_card(result_card_id); }) {
    return orchestrator.retry_result_card(result_card_id);
  } else {
    return fail(runs_unavailable());
  }
}

template <typename O>
void resume_with(O& orchestrator, bool only_orphans) {
  if constexpr (requires { orchestrator.resume_retryable_jobs(only_orphans); }) {
    (void)orchestrator.resume_retryable_jobs(only_orphans);
  }
}

}  // namespace

Task<Result<BatchDispatchResult>> dispatch_generation_batch(std::shared_ptr<AppState> state,
                                                            std::string generator_card_id, std::string workflow_id,
                                                            GeneratorCardParams params) {
  // The orchestrator outlives the command; keep it referenced meanwhile.
  std::shared_ptr<GenerationOrchestrator> orchestrator = state->orchestrator;
  auto op = dispatch_with(orchestrator, std::move(generator_card_id), std::move(workflow_id), std::move(params));
  auto result = co_await std::move(op);
  co_return result;
}

Task<Result<ResultCard>> retry_result_card(std::shared_ptr<AppState> state, std::string result_card_id) {
  co_return retry_with(*state->orchestrator, result_card_id);
}

void resume_retryable_jobs_quietly(AppState& state, bool only_orphans) {
  resume_with(*state.orchestrator, only_orphans);
}

}  // namespace vantoro
