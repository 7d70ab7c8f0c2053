// Project, card and canvas commands: thin handlers over the store.
#include "kie/orchestrator.hpp"
#include "lib/app_state.hpp"
#include "lib/handlers.hpp"
#include "workspace/store.hpp"

namespace vantoro {

// Starts from the default parameters and overrides six fields; whatever is not named here keeps
// its default. bootstrap_studio hands the result to the store when it seeds the first card.
GeneratorCardParams first_card_params() {
  GeneratorCardParams params = default_generator_card_params();
  params.ref_image_source = "/builtin/templates/tpl_cutout_001.webp";
  params.ref_template_title = "手绘数据故事四宫格";
  params.main_title = "如何用数据讲好你的故事";
  params.sub_title = "分享20个常用数据动态图";
  params.subject_pop_fx = "keep_original";
  // Assignment replaces the default list instead of adding to it, so the card starts with exactly
  // one ratio.
  params.aspect_ratios = {"3:4"};
  return params;
}

// Collects the whole start-up payload or fails: the first step that fails ends the call with its
// error, and no partial payload is returned. The seeding comes before the reads that fill the
// payload, so these see its effect. Nothing here undoes the seeding if a later read fails.
Result<BootstrapPayload> bootstrap_studio(AppState& state) {
  WorkspaceStore& store = *state.workspace;
  auto first = store.list_projects();
  if (!first) return fail(std::move(first.error()));
  // An empty list is answered as a storage error; no project is created here. The check also
  // protects the next line, since front() on an empty vector is undefined.
  if (first->empty()) return fail(AppError::storage(std::string(kNoProjectMessage)));
  // The active project is whichever one the store lists first. The id is copied, so it does not
  // depend on the list it came from.
  const std::string active_id = first->front().id;

  // Seeds the project's first card only once in its life; the card it may
  // answer is not needed here.
  auto seeded = store.seed_initial_generator_card(active_id, kFirstCardWorkflowId, first_card_params());
  if (!seeded) return fail(std::move(seeded.error()));

  BootstrapPayload payload;
  // The projects are listed a second time because a summary carries the card count and the update
  // time, which seeding can change. Reusing the first list could show 0 generator cards beside a
  // loaded project that has 1.
  auto projects = store.list_projects();
  if (!projects) return fail(std::move(projects.error()));
  payload.projects = std::move(*projects);
  // Loaded after the seeding for the same reason: the bundle contains the generator cards.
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
  // The key status is the one part that comes from the orchestrator and not from the store. Its
  // failure fails the whole payload too.
  auto key = state.orchestrator->key_status();
  if (!key) return fail(std::move(key.error()));
  payload.api_key = std::move(*key);
  return payload;
}

Result<AppSettings> save_app_settings(AppState& state, const AppSettings& settings) {
  return state.workspace->save_app_settings(settings);
}

Result<std::vector<ProjectSummary>> list_projects(AppState& state) { return state.workspace->list_projects(); }

Result<ProjectBundle> create_project(AppState& state, const std::string& name) {
  return state.workspace->create_project(name);
}

Result<ProjectSummary> rename_project(AppState& state, const std::string& project_id, const std::string& name) {
  return state.workspace->rename_project(project_id, name);
}

// The resumption starts only after a successful delete, and is limited to orphans by the true
// argument. It returns nothing, so the caller gets the store's answer unchanged.
Result<std::vector<ProjectSummary>> delete_project(AppState& state, const std::string& project_id) {
  auto out = state.workspace->delete_project(project_id);
  if (out) resume_retryable_jobs_quietly(state, true);
  return out;
}

Result<ProjectBundle> load_project(AppState& state, const std::string& project_id) {
  return state.workspace->load_project(project_id);
}

// The viewport and the positions go to the store in one call. An absent viewport is passed on as
// absent and is not replaced by a default.
Status save_canvas_layout(AppState& state, const std::string& project_id, const std::optional<CanvasViewport>& viewport,
                          const std::vector<NodePositionPatch>& positions) {
  return state.workspace->save_canvas_layout(project_id, viewport, positions);
}

Result<ProjectBundle> auto_arrange_project(AppState& state, const std::string& project_id) {
  return state.workspace->auto_arrange_project(project_id);
}

Result<GeneratorCard> create_generator_card(AppState& state, const std::string& project_id,
                                            const std::string& workflow_id, std::optional<double> pos_x,
                                            std::optional<double> pos_y, const GeneratorCardParams& initial_params) {
  // Each coordinate may be missing on its own and is passed on that way, so placing the card is
  // left to the store. The command offers no value for the last, optional argument.
  return state.workspace->create_generator_card(project_id, workflow_id, pos_x, pos_y, initial_params, std::nullopt);
}

Result<GeneratorCard> update_generator_card(AppState& state, const std::string& card_id, const std::string& workflow_id,
                                            const GeneratorCardParams& params, bool mark_ratios_customized) {
  return state.workspace->update_generator_card(card_id, workflow_id, params, mark_ratios_customized);
}

Status delete_generator_card(AppState& state, const std::string& card_id) {
  auto out = state.workspace->delete_generator_card(card_id);
  // Skipped when the delete failed, so a refused delete starts no jobs.
  if (out) resume_retryable_jobs_quietly(state, true);
  return out;
}

Status delete_result_card(AppState& state, const std::string& result_card_id) {
  auto out = state.workspace->delete_result_card(result_card_id);
  // A result card follows the same rule as its generator card: delete first, then resume orphans
  // only.
  if (out) resume_retryable_jobs_quietly(state, true);
  return out;
}

Result<GeneratorCard> promote_result_card(AppState& state, const std::string& result_card_id) {
  return state.workspace->promote_result_card(result_card_id);
}

Result<CanvasImageCard> create_canvas_image_card_from_bytes(AppState& state, const std::string& project_id,
                                                            const std::string& title, std::optional<double> pos_x,
                                                            std::optional<double> pos_y,
                                                            const std::vector<std::uint8_t>& bytes) {
  return state.workspace->create_canvas_image_card(project_id, title, pos_x, pos_y, bytes);
}

// Unlike the deletes of projects, generator cards and result cards, this one starts no resumption
// of jobs.
Status delete_canvas_image_card(AppState& state, const std::string& image_card_id) {
  return state.workspace->delete_canvas_image_card(image_card_id);
}

Result<GeneratorCard> promote_image_card(AppState& state, const std::string& image_card_id) {
  return state.workspace->promote_image_card(image_card_id);
}

// No project or card id is passed, so this call ties the image to neither. The caller has to keep
// the returned string to refer to it.
Result<std::string> import_ad_hoc_image_bytes(AppState& state, const std::vector<std::uint8_t>& bytes) {
  return state.workspace->save_upload_image(bytes);
}

}  // namespace vantoro
