/*
 * Seeds a store with a two-job batch stopped midway by writing job states directly, with no
 * harness running, then lets tests search the harness's JSON bundles and event lists for the
 * outcome.
 */
#include "jobs_fixture.hpp"

#include <gtest/gtest.h>

#include "workspace/core/store.hpp"

namespace vantoro::e2e {

Interrupted leave_interrupted_jobs(const std::filesystem::path& dir) {
  auto store = WorkspaceStore::open(dir, harness_working_dir() / "public");
  // A non-fatal failure: the caller carries on with empty ids.
  if (!store) {
    ADD_FAILURE() << store.error().message;
    return {};
  }
  auto projects = (*store)->list_projects();
  const std::string project_id = projects->front().id;
  GeneratorCardParams params = default_generator_card_params();
  params.ref_image_source = "/builtin/templates/tpl_cutout_001.webp";
  params.main_title = "断电前的封面";
  auto card =
      (*store)->create_generator_card(project_id, "viral_cover_recreate_v1", std::nullopt, std::nullopt, params);
  // One job per ratio, so the two indexes used below exist.
  const std::vector<std::string> ratios = {"3:4", "16:9"};
  auto batch =
      (*store)->create_generation_batch(card->id, "viral_cover_recreate_v1", false, "2K",
                                        "gpt-image-2-6/sunburst-image-to-image", "2K", "prompt", params, ratios);
  if (!batch) {
    ADD_FAILURE() << batch.error().message;
    return {};
  }
  const auto& polling = batch->jobs[0];
  const auto& uploading = batch->jobs[1];
  // The stored task id is what lets start-up mark this job NETWORK_RETRYABLE; the other, without
  // one, becomes INTERRUPTED.
  EXPECT_TRUE((*store)->update_job_status(polling.job.id, 1, "generating", std::string_view(kOpenTask)));
  EXPECT_TRUE((*store)->update_job_status(uploading.job.id, 1, "uploading", std::nullopt));
  return {project_id, polling.card->id, uploading.card->id};
}

// The pointer refers into `bundle`, so keep that alive; null when no card matches.
const json* find_card(const json& bundle, const std::string& id) {
  for (const auto& card : bundle["resultCards"]) {
    if (card["id"] == id) return &card;
  }
  return nullptr;
}

// Looks at the whole history, not the latest state: after failed then succeeded, both statuses
// answer true.
bool card_reached(const std::vector<json>& events, const std::string& card_id, const std::string& status) {
  for (const auto& e : events) {
    if (e["event"] == "generation://card-updated" && e["payload"]["id"] == card_id &&
        e["payload"]["status"] == status) {
      return true;
    }
  }
  return false;
}

// Counts across all cards, including deleted ones.
std::size_t covers_added(const std::vector<json>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e["event"] == "generation://history-cover-added" ? 1 : 0;
  return n;
}

}  // namespace vantoro::e2e
