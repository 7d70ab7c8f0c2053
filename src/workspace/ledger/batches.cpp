// Generation batches: one dispatch of a generator card writes a batch and, per
// aspect ratio, one job and one result card, in one transaction, and places
// the new cards in a row to the right of the generator card.
#include <algorithm>
#include <cmath>

#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

using store_detail::prepare_bound;

namespace {

constexpr double kBatchGapRight = 76.0;  // between the generator card and the first result card
constexpr double kBatchRowGap = 48.0;    // below the lowest earlier result card of the generator card
// Distance between the left edges of neighbouring result cards, not the gap between them.
constexpr double kResultColumnStep = 312.0;

}  // namespace

// In "clean_base" mode the main title is ignored, and a reference title "Spring" gives
// "Spring_无字底图". In the other modes a non-blank main title comes first, stored trimmed, then the
// reference title, then the fixed default.
std::string default_title_snapshot(const GeneratorCardParams& params) {
  if (params.title_mode == "clean_base") {
    if (params.ref_template_title && !trim_view(*params.ref_template_title).empty()) {
      return *params.ref_template_title + "_无字底图";
    }
    return "无字纯净封面底图";
  }
  if (auto main = trim_view(params.main_title); !main.empty()) return std::string(main);
  if (params.ref_template_title) return *params.ref_template_title;
  return "Vantoro封面";
}

// Passing zero sizes selects the ratio branch. collect_occupied_rects does the same for stored
// result cards, so planned and existing cards are measured alike.
double result_card_height(std::string_view aspect_ratio) { return estimate_card_height(0, 0, aspect_ratio); }

// Rect i belongs to ratio i, and all share y0. With x0 = 100, three ratios start at x = 100, 412
// and 724.
std::vector<CanvasRect> place_batch_result_rects(std::span<const std::string> aspect_ratios, double x0, double y0) {
  std::vector<CanvasRect> rects;
  rects.reserve(aspect_ratios.size());
  for (std::size_t i = 0; i < aspect_ratios.size(); ++i) {
    rects.push_back(CanvasRect{x0 + kResultColumnStep * static_cast<double>(i), y0, kResultCardWidth,
                               result_card_height(aspect_ratios[i])});
  }
  return rects;
}

// Unreadable text yields default parameters instead of an error, so a damaged snapshot does not by
// itself make its batch row unreadable.
GeneratorCardParams snapshot_params_from_text(std::string_view text) {
  auto params = generator_card_params_from_json_text(text);
  return params ? std::move(*params) : default_generator_card_params();
}

// Columns are read by position, so a query passed here must select them in the order of the INSERT
// in create_generation_batch, from id at 0 to created_at at 11.
Result<GenerationBatch> map_generation_batch_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  GenerationBatch b;
  b.id = row.text(0);
  b.project_id = row.text(1);
  b.generator_card_id = row.text(2);
  b.workflow_id = row.text(3);
  b.requires_persona = row.flag(4);
  b.batch_index = row.int64(5);
  b.quality_tier = row.text(6);
  b.bound_model = row.text(7);
  b.resolution = row.text(8);
  b.prompt_snapshot = row.text(9);
  b.params_snapshot = snapshot_params_from_text(row.text(10));
  b.created_at = row.int64(11);
  return row.finish(std::move(b));
}

Result<CreatedBatch> WorkspaceStore::create_generation_batch(
    std::string_view generator_card_id, std::string_view workflow_id, bool requires_persona,
    std::string_view quality_tier, std::string_view bound_model, std::string_view resolution,
    std::string_view prompt_snapshot, const GeneratorCardParams& params, std::span<const std::string> aspect_ratios) {
  // A batch without a ratio would make no job and no card; the pipeline
  // refuses such a request earlier, the store does too.
  if (aspect_ratios.empty()) return fail(AppError::validation(std::string(kBatchNeedsRatio)));

  // 1. The generator card, under a hold of its own.
  STORE_TRY(card, get_generator_card(generator_card_id));

  // Everything below works on the copy of the card read above; its position and project are not
  // read again inside the transaction.
  return with_conn([&](sqlite::Connection& conn) -> Result<CreatedBatch> {
    // 2.
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    // One timestamp serves the batch, its jobs, its cards and the project, so rows written
    // together carry equal times.
    const std::int64_t now = unix_now_secs();

    // 3. Project name snapshot.
    std::string project_name(kMissingProjectName);
    {
      // A project row that is not found is no error here: the placeholder name stays in the
      // snapshot. The surrounding block ends the statement's life and lets the next steps reuse
      // the names `st` and `has_row`.
      STORE_TRY(st, prepare_bound(conn, "SELECT name FROM projects WHERE id = ?1", card.project_id));
      STORE_TRY(has_row, st.step());
      if (has_row) {
        STORE_TRY(name, st.text(0));
        project_name = std::move(name);
      }
    }

    // 4. Batch index: one more than the card's greatest so far.
    std::int64_t batch_index = 1;
    {
      // MAX without matching rows still returns one row, holding NULL, hence the optional read. A
      // first batch keeps index 1; after a greatest index of 4 the new one is 5.
      STORE_TRY(st, prepare_bound(conn, "SELECT MAX(batch_index) FROM generation_batches WHERE generator_card_id = ?1",
                                  generator_card_id));
      STORE_TRY(has_row, st.step());
      if (has_row) {
        STORE_TRY(greatest, st.opt_int64(0));
        if (greatest) batch_index = *greatest + 1;
      }
    }

    // 5. The row of the new cards.
    std::optional<double> lowest_bottom;
    {
      // The optional separates having no earlier cards from a bottom that happens to be zero or
      // negative. An earlier "3:4" card at y 200 ends at 716, so the new row is first tried at
      // 764.
      STORE_TRY(st, prepare_bound(conn, "SELECT aspect_ratio, pos_y FROM result_cards WHERE generator_card_id = ?1",
                                  generator_card_id));
      while (true) {
        STORE_TRY(has_row, st.step());
        if (!has_row) break;
        STORE_TRY(ratio, st.text(0));
        STORE_TRY(pos_y, st.real(1));
        const double bottom = pos_y + result_card_height(ratio);
        if (!lowest_bottom || bottom > *lowest_bottom) lowest_bottom = bottom;
      }
    }
    const double x0 = card.pos_x + kGeneratorCardWidth + kBatchGapRight;
    // The first batch lines up with the top of the generator card.
    const double y0 = lowest_bottom ? *lowest_bottom + kBatchRowGap : card.pos_y;
    // Read before any insert, so the new cards cannot collide with themselves. It covers the whole
    // project, whereas the query above saw only this generator card's results.
    STORE_TRY(occupied, collect_occupied_rects(conn, card.project_id));
    // Only y can change in the search, so x0 stays valid for the cards written below. All rects
    // start at y0, so the single answer fits the entire row.
    const double row_y = resolve_collisions(occupied, place_batch_result_rects(aspect_ratios, x0, y0));

    // 6–8. The batch row.
    CreatedBatch created;
    // A reference into the value that is returned, so filling the fields also fills the answer.
    GenerationBatch& batch = created.batch;
    batch.id = new_id("batch_");
    batch.project_id = card.project_id;
    batch.generator_card_id = std::string(generator_card_id);
    batch.workflow_id = std::string(workflow_id);
    batch.requires_persona = requires_persona;
    batch.batch_index = batch_index;
    batch.quality_tier = std::string(quality_tier);
    batch.bound_model = std::string(bound_model);
    batch.resolution = std::string(resolution);
    batch.prompt_snapshot = std::string(prompt_snapshot);
    batch.params_snapshot = params;
    batch.created_at = now;
    // Serialised once and bound to the batch and to each job, so their stored snapshots are
    // identical.
    const std::string params_text = to_json_text(params);
    // The batch goes in before the jobs and cards that carry its id.
    STORE_CHECK(conn.execute(
        "INSERT INTO generation_batches (id, project_id, generator_card_id, workflow_id, requires_persona, "
        "batch_index, quality_tier, bound_model, resolution, prompt_snapshot, params_snapshot_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        batch.id, batch.project_id, batch.generator_card_id, batch.workflow_id, requires_persona, batch_index,
        batch.quality_tier, batch.bound_model, batch.resolution, batch.prompt_snapshot, params_text, now));

    // 9. One title for every job and card of the batch.
    const std::string title = default_title_snapshot(params);

    // 10. Per ratio: the job, then its card.
    for (std::size_t i = 0; i < aspect_ratios.size(); ++i) {
      JobWithCard entry;
      GenerationJob& job = entry.job;
      job.id = new_id("job_");
      // The job names its card and the card names its job, so both ids must exist before either
      // row is written.
      const std::string card_id = new_id("res_");
      job.result_card_id = card_id;
      job.batch_id = batch.id;
      job.project_id_snapshot = card.project_id;
      job.project_name_snapshot = project_name;
      job.workflow_id = batch.workflow_id;
      job.requires_persona = requires_persona;
      job.aspect_ratio = aspect_ratios[i];
      job.quality_tier = batch.quality_tier;
      job.bound_model = batch.bound_model;
      job.resolution = batch.resolution;
      job.title_snapshot = title;
      job.params_snapshot = params;
      job.attempt_seq = 1;
      job.status = std::string(kJobQueued);
      // Attempt 1 and the status 'queued' are literals in the SQL, while the struct gets them
      // separately above; a change to one must be made to the other. ?14 fills both created_at and
      // updated_at.
      STORE_CHECK(conn.execute(
          "INSERT INTO generation_jobs (id, result_card_id, batch_id, project_id_snapshot, project_name_snapshot, "
          "workflow_id, requires_persona, aspect_ratio, quality_tier, bound_model, resolution, title_snapshot, "
          "params_snapshot_json, attempt_seq, status, task_id, history_cover_id, local_file_path, export_warning, "
          "error_code, error_message, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1, 'queued', NULL, NULL, NULL, NULL, "
          "NULL, NULL, ?14, ?14)",
          job.id, job.result_card_id, job.batch_id, job.project_id_snapshot, job.project_name_snapshot, job.workflow_id,
          requires_persona, job.aspect_ratio, job.quality_tier, job.bound_model, job.resolution, job.title_snapshot,
          params_text, now));

      ResultCard rc;
      rc.id = card_id;
      rc.job_id = job.id;
      rc.project_id = card.project_id;
      rc.batch_id = batch.id;
      // Goes only into the returned card: the result_cards insert has no such column, and the
      // number is stored with the batch.
      rc.batch_index = batch_index;
      rc.generator_card_id = batch.generator_card_id;
      rc.aspect_ratio = aspect_ratios[i];
      rc.title_snapshot = title;
      // Must stay the same formula as in place_batch_result_rects, or the collision search would
      // have tested positions other than the ones stored.
      rc.pos_x = x0 + kResultColumnStep * static_cast<double>(i);
      rc.pos_y = row_y;
      rc.attempt_seq = 1;
      rc.revision = 1;
      rc.status = std::string(kJobQueued);
      rc.created_at = now;
      rc.updated_at = now;
      STORE_CHECK(conn.execute(
          "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, "
          "title_snapshot, pos_x, pos_y, attempt_seq, revision, status, task_id, history_cover_id, "
          "local_file_path, export_warning, error_code, error_message, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, 1, 'queued', NULL, NULL, NULL, NULL, NULL, NULL, ?10, ?10)",
          rc.id, rc.job_id, rc.project_id, rc.batch_id, rc.generator_card_id, rc.aspect_ratio, rc.title_snapshot,
          rc.pos_x, rc.pos_y, now));
      // Moved only after the insert, which still reads the card's fields.
      entry.card = std::move(rc);
      created.jobs.push_back(std::move(entry));
    }

    // 11.
    STORE_CHECK(conn.execute("UPDATE projects SET updated_at = ?2 WHERE id = ?1", card.project_id, now));

    // 12.
    STORE_CHECK(tx.commit());
    return created;
  });
}

}  // namespace vantoro
