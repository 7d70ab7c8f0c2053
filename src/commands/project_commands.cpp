// Project, card and canvas commands: thin handlers over the store.
#include "commands/app_state.hpp"
#include "commands/handlers.hpp"
#include "kie/orchestrator.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

// Starts from the general defaults and replaces six fields, so the rest follow any change to those
// defaults. The ratio list is replaced as a whole, leaving the single entry 3:4.
GeneratorCardParams first_card_params() {
  GeneratorCardParams params = default_generator_card_params();
  params.ref_image_source = "/builtin/templates/tpl_cutout_001.webp";
  params.ref_template_title = "手绘数据故事四宫格";
  params.main_title = "如何用数据讲好你的故事";
  params.sub_title = "分享20个常用数据动态图";
  params.subject_pop_fx = "keep_original";
  params.aspect_ratios = {"3:4"};
  return params;
}

// Collects what the page needs at start into one payload. The first failing step ends it with that
// step's error, so a partly filled payload is never returned.
Result<BootstrapPayload> bootstrap_studio(AppState& state) {
  WorkspaceStore& store = *state.workspace;
  auto first = store.list_projects();
  if (!first) return fail(std::move(first.error()));
  // Also protects the front() call below, which is undefined on an empty list.
  if (first->empty()) return fail(AppError::storage(std::string(kNoProjectMessage)));
  // The first listed project becomes the active one. Its id is copied because it is used again
  // after seeding.
  const std::string active_id = first->front().id;

  // Seeds the project's first card only once in its life; the card it may
  // answer is not needed here.
  auto seeded = store.seed_initial_generator_card(active_id, kFirstCardWorkflowId, first_card_params());
  if (!seeded) return fail(std::move(seeded.error()));

  BootstrapPayload payload;
  // Listed again after seeding instead of reusing the first result, so the summaries match the
  // store as it now stands.
  auto projects = store.list_projects();
  if (!projects) return fail(std::move(projects.error()));
  payload.projects = std::move(*projects);
  // Loaded after seeding for the same reason: a newly added card belongs in the active project.
  auto active = store.load_project(active_id);
  if (!active) return fail(std::move(active.error()));
  payload.active_project = std::move(*active);
  auto personas = store.list_personas();
  if (!personas) return fail(std::move(personas.error()));
  payload.personas = std::move(*personas);
  auto library = store.load_template_library();
  if (!library) return fail(std::move(library.error()));
  payload.template_library = std::move(*library);
  auto logos = store.list_product_logos();
  if (!logos) return fail(std::move(logos.error()));
  payload.product_logos = std::move(*logos);
  auto settings = store.load_app_settings();
  if (!settings) return fail(std::move(settings.error()));
  payload.settings = std::move(*settings);
  // The key's status comes from the orchestrator, not the store.
  auto key = state.orchestrator->key_status();
  if (!key) return fail(std::move(key.error()));
  payload.api_key = std::move(*key);
  return payload;
}

// Jobs are resumed only if the deletion succeeded, and limited to orphans by the true argument.
// The store's result is returned either way.
Result<std::vector<ProjectSummary>> delete_project(AppState& state, const std::string& project_id) {
  auto out = state.workspace->delete_project(project_id);
  if (out) resume_retryable_jobs_quietly(state, true);
  return out;
}

// Absent positions are passed on as empty optionals, leaving placement to the store; the store's
// last optional parameter is left empty.
Result<GeneratorCard> create_generator_card(AppState& state, const std::string& project_id,
                                            const std::string& workflow_id, std::optional<double> pos_x,
                                            std::optional<double> pos_y, const GeneratorCardParams& initial_params) {
  return state.workspace->create_generator_card(project_id, workflow_id, pos_x, pos_y, initial_params, std::nullopt);
}

// Follows the pattern of delete_project: a failed deletion starts nothing and its error is
// returned as it is.
Status delete_generator_card(AppState& state, const std::string& card_id) {
  auto out = state.workspace->delete_generator_card(card_id);
  if (out) resume_retryable_jobs_quietly(state, true);
  return out;
}

// The resumption comes after the deletion, so a job whose result card was just removed can already
// count as an orphan.
Status delete_result_card(AppState& state, const std::string& result_card_id) {
  auto out = state.workspace->delete_result_card(result_card_id);
  if (out) resume_retryable_jobs_quietly(state, true);
  return out;
}

}  // namespace vantoro
