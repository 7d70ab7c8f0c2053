// Where paid work starts: the dispatch of a generator card (one job per aspect
// ratio), the retry of a failed result card and the resumption of jobs whose
// task exists at the service. Each started job is a detached task of the
// runtime that owns its data; nothing awaits it.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "kie/orchestrator.hpp"
#include "kie/prompt.hpp"
#include "kie/run_records.hpp"
#include "support/text.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

namespace {

// The task bodies. Each holds its own reference to the orchestrator and its
// own copies of what it needs, so it outlives the command that started it.
Task<void> job_run_task(std::shared_ptr<GenerationOrchestrator> self, GenerationJob job, std::string api_key) {
  co_await self->run_job(std::move(job), std::move(api_key));
}

Task<void> job_poll_task(std::shared_ptr<GenerationOrchestrator> self, std::string job_id, std::string task_id,
                         std::string api_key, std::int64_t attempt_seq) {
  co_await self->poll_and_store(std::move(job_id), std::move(task_id), std::move(api_key), attempt_seq);
}

}  // namespace

void GenerationOrchestrator::record_task_exception(std::string_view job_id, std::int64_t attempt_seq,
                                                   std::string_view what) {
  // A task that already has its paid task at the service stays resumable, so
  // that finishing it never costs a second charge.
  auto job = store_->get_generation_job(job_id);
  const bool has_task = job && job->has_value() && (*job)->attempt_seq == attempt_seq && (*job)->task_id &&
                        !trim_view(*(*job)->task_id).empty();
  if (has_task) {
    fail_job(job_id, attempt_seq, kErrorNetworkRetryable, kRecoveredRetryableMessage);
  } else {
    fail_job_with(job_id, attempt_seq, AppError::storage(std::string(what)));
  }
}

Task<void> GenerationOrchestrator::job_task_frame(std::shared_ptr<GenerationOrchestrator> self, Task<void> body,
                                                  std::string job_id, std::int64_t attempt_seq,
                                                  RunningJobTasks::Ticket ticket) {
  std::optional<std::string> escaped;
  try {
    co_await std::move(body);
  } catch (...) {
    escaped = exception_text(std::current_exception());
  }
  if (escaped) self->record_task_exception(job_id, attempt_seq, *escaped);
  // The ticket goes with the frame, after everything the task reports.
  (void)ticket;
}

void GenerationOrchestrator::spawn_job_task(Task<void> task, std::string job_id, std::int64_t attempt_seq) {
  auto frame = job_task_frame(shared_from_this(), std::move(task), job_id, attempt_seq, running_job_tasks_.begin());
  // Only a failure of the recording itself reaches the handler.
  runtime_->spawn(std::move(frame), [self = shared_from_this(), job_id = std::move(job_id), attempt_seq](
                                        std::string what) { self->record_task_exception(job_id, attempt_seq, what); });
}

void GenerationOrchestrator::start_run(GenerationJob job, std::string api_key) {
  std::string job_id = job.id;
  const std::int64_t attempt = job.attempt_seq;
  spawn_job_task(job_run_task(shared_from_this(), std::move(job), std::move(api_key)), std::move(job_id), attempt);
}

void GenerationOrchestrator::start_poll(std::string job_id, std::string task_id, std::string api_key,
                                        std::int64_t attempt_seq) {
  std::string id = job_id;
  spawn_job_task(
      job_poll_task(shared_from_this(), std::move(job_id), std::move(task_id), std::move(api_key), attempt_seq),
      std::move(id), attempt_seq);
}

Task<Result<BatchDispatchResult>> GenerationOrchestrator::dispatch_batch(std::string generator_card_id,
                                                                         std::string workflow_id,
                                                                         GeneratorCardParams params) {
  auto api_key = require_api_key();
  if (!api_key) co_return fail(std::move(api_key.error()));

  // Dispatches of one card follow each other, from validation to the last
  // started run.
  auto mutex = card_lock(generator_card_id);
  AsyncMutexGuard guard = co_await mutex->lock();

  auto validated = validate_request(workflow_id, params);
  if (!validated) co_return fail(std::move(validated.error()));
  params.model_id = validated->model_id;

  if (auto saved = store_->update_generator_card(generator_card_id, workflow_id, params, true); !saved) {
    co_return fail(std::move(saved.error()));
  }

  const bool requires_persona = validated->workflow.requires_persona;
  const std::size_t preceding = other_reference_count(requires_persona, params);
  const bool persona_present = preceding > 1;
  const auto logos = select_reference_logos(params, validated->model_id, preceding);
  std::vector<LogoLabel> labels;
  labels.reserve(logos.size());
  for (std::size_t i = 0; i < logos.size(); ++i) labels.push_back(LogoLabel{logos[i].name, preceding + i + 1});
  // The batch keeps the prompt of its first ratio; every run builds its own.
  const std::string prompt = build_generation_prompt(workflow_id, validated->model_id, params,
                                                     params.aspect_ratios.front(), persona_present, labels);

  auto created = store_->create_generation_batch(generator_card_id, workflow_id, requires_persona, params.quality_tier,
                                                 validated->model_id, validated->quality_tier, prompt, params,
                                                 params.aspect_ratios);
  if (!created) co_return fail(std::move(created.error()));

  BatchDispatchResult answer{std::move(created->batch), {}};
  answer.result_cards.reserve(created->jobs.size());
  for (JobWithCard& entry : created->jobs) {
    if (entry.card) answer.result_cards.push_back(*entry.card);
    start_run(std::move(entry.job), *api_key);
  }
  guard.unlock();
  co_return answer;
}

Result<ResultCard> GenerationOrchestrator::retry_result_card(std::string_view result_card_id) {
  auto api_key = require_api_key();
  if (!api_key) return fail(std::move(api_key.error()));
  // A failure the page was told of but the store could not write is written
  // now, so that the card can be retried as it shows.
  if (!unrecorded_failures_.empty()) {
    if (auto card = store_->get_result_card(result_card_id)) {
      if (auto failure = unrecorded_failures_.find(card->job_id, card->attempt_seq)) {
        auto written = store_->mark_job_failed(card->job_id, failure->attempt_seq, failure->code, failure->message,
                                               failure->task_id);
        if (!written) return fail(std::move(written.error()));
        unrecorded_failures_.erase(card->job_id);
      }
    }
  }
  auto outcome = store_->retry_result_card(result_card_id);
  if (!outcome) return fail(std::move(outcome.error()));
  notifier_->card_updated(outcome->card);
  if (outcome->task_id) {
    // The task exists at the service: ask for it again, no new charge.
    start_poll(outcome->job.id, *outcome->task_id, std::move(*api_key), outcome->job.attempt_seq);
  } else {
    start_run(std::move(outcome->job), std::move(*api_key));
  }
  return std::move(outcome->card);
}

Result<std::size_t> GenerationOrchestrator::resume_retryable_jobs(bool only_orphans) {
  auto api_key = require_api_key();
  if (!api_key) return std::size_t{0};
  auto rearmed = store_->rearm_retryable_jobs(only_orphans);
  if (!rearmed) return fail(std::move(rearmed.error()));
  std::size_t started = 0;
  for (JobWithCard& entry : *rearmed) {
    if (entry.card) notifier_->card_updated(*entry.card);
    if (entry.job.task_id && !entry.job.task_id->empty()) {
      start_poll(entry.job.id, *entry.job.task_id, *api_key, entry.job.attempt_seq);
      ++started;
    }
  }
  return started;
}

}  // namespace vantoro
