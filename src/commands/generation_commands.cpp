// Dispatch and retry: the command forms of the orchestrator's operations, and
// the quiet resumption that deletes and the key commands start.
#include "commands/app_state.hpp"
#include "commands/handlers.hpp"
#include "kie/orchestrator.hpp"

namespace vantoro {

Task<Result<BatchDispatchResult>> dispatch_generation_batch(std::shared_ptr<AppState> state,
                                                            std::string generator_card_id, std::string workflow_id,
                                                            GeneratorCardParams params) {
  // The orchestrator outlives the command; keep it referenced meanwhile.
  std::shared_ptr<GenerationOrchestrator> orchestrator = state->orchestrator;
  auto op = orchestrator->dispatch_batch(std::move(generator_card_id), std::move(workflow_id), std::move(params));
  auto result = co_await std::move(op);
  co_return result;
}

Task<Result<ResultCard>> retry_result_card(std::shared_ptr<AppState> state, std::string result_card_id) {
  co_return state->orchestrator->retry_result_card(result_card_id);
}

void resume_retryable_jobs_quietly(AppState& state, bool only_orphans) {
  (void)state.orchestrator->resume_retryable_jobs(only_orphans);
}

}  // namespace vantoro
