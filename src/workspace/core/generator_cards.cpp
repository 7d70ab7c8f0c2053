// Generator cards: create (complete, place, insert), read, update, delete.
#include "model/generator_card_params.hpp"
#include "model/json_writer.hpp"
#include "support/ids.hpp"
#include "workspace/core/layout.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

namespace {

constexpr std::string_view kGeneratorCardMissingMessage = "生成器卡不存在";
constexpr std::string_view kGeneratorCardNotFoundForUpdateMessage = "未找到该生成器卡";

}  // namespace

// Columns are read by position, so kGeneratorCardColumns must list them in exactly this order.
// Single reads are not checked here; the outcome is left to finish.
Result<GeneratorCard> map_generator_card_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  GeneratorCard card;
  card.id = row.text(0);
  card.project_id = row.text(1);
  card.workflow_id = row.text(2);
  card.source_result_card_id = row.opt_text(3);
  card.pos_x = row.real(4);
  card.pos_y = row.real(5);
  // A parameter text that does not parse does not fail the row: the card comes back with the
  // default parameters, so it can still be shown, updated or deleted.
  auto parsed = generator_card_params_from_json_text(row.text(6));
  card.params = parsed ? std::move(*parsed) : default_generator_card_params();
  card.created_at = row.int64(7);
  card.updated_at = row.int64(8);
  return row.finish(std::move(card));
}

Result<GeneratorCard> WorkspaceStore::create_generator_card(std::string_view project_id, std::string_view workflow_id,
                                                            std::optional<double> pos_x, std::optional<double> pos_y,
                                                            GeneratorCardParams initial_params,
                                                            const std::optional<std::string>& source_card_id) {
  // 1. The default persona's photo, unless the caller named one (even "").
  auto personas = list_personas();
  // The list is read before the caller's path is looked at, so a failure here stops the creation
  // even when a photo was named.
  if (!personas) return fail(std::move(personas.error()));
  if (!initial_params.persona_image_path) {
    for (const Persona& p : *personas) {
      // With no default persona the path stays unset, which is not an error. list_personas sorts
      // the default to the front, so the loop normally ends at its first element.
      if (p.is_default) {
        initial_params.persona_image_path = p.local_file_path;
        break;
      }
    }
  }
  // 2. The preferred ratios when the card brings none.
  if (initial_params.aspect_ratios.empty()) {
    // Settings are loaded only in this case, so a card that brings its own ratios cannot fail on
    // them.
    auto settings = load_app_settings();
    if (!settings) return fail(std::move(settings.error()));
    initial_params.aspect_ratios =
        settings->preferred_ratios.empty() ? std::vector<std::string>{"3:4"} : settings->preferred_ratios;
  }
  // Serialised before the parameters are moved into the card below; after that move initial_params
  // no longer holds them.
  const std::string params_text = to_json_text(initial_params);

  GeneratorCard card;
  card.project_id = std::string(project_id);
  card.workflow_id = std::string(workflow_id);
  card.source_result_card_id = source_card_id;
  card.params = std::move(initial_params);

  // 3–8 under one hold: placement and the two writes.
  auto written = with_conn([&](sqlite::Connection& conn) -> Status {
    // Reading the occupied areas and inserting the card share one with_conn call, so no other call
    // through it can place a card between the two.
    auto occupied = collect_occupied_rects(conn, project_id);
    if (!occupied) return fail(std::move(occupied.error()));
    // Both coordinates are needed. A lone x or y is ignored and the card gets the default
    // placement.
    if (pos_x && pos_y) {
      card.pos_x = *pos_x;
      // Only y gives way; the requested x is kept. Example with two short cards: one lies at (80,
      // 80) and ends at 670, the new one is asked for at (100, 100). It must reach 694, which
      // takes 13 steps of 48, so it lands at 724.
      card.pos_y = resolve_collisions(
          *occupied, {CanvasRect{*pos_x, *pos_y, kGeneratorCardWidth, generator_card_height(workflow_id)}});
    } else {
      card.pos_x = kDefaultPlacementX;
      card.pos_y = default_placement_y(*occupied);
    }
    card.id = new_id("gen_");
    // One reading of the clock serves the card and its project, so their times agree.
    const std::int64_t now = unix_now_secs();
    card.created_at = now;
    card.updated_at = now;

    auto ins = conn.execute(
        "INSERT INTO generator_cards (id, project_id, workflow_id, source_result_card_id, pos_x, pos_y, "
        "params_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        card.id, card.project_id, card.workflow_id, card.source_result_card_id, card.pos_x, card.pos_y, params_text,
        now, now);
    if (!ins) return fail(std::move(ins.error()));
    auto upd =
        conn.execute("UPDATE projects SET seeded_initial_card = 1, updated_at = ?1 WHERE id = ?2", now, project_id);
    if (!upd) return fail(std::move(upd.error()));
    return {};
  });
  if (!written) return fail(std::move(written.error()));
  // The card built in memory is returned without reading it back; it holds the same values that
  // were bound to the insert.
  return card;
}

Result<GeneratorCard> WorkspaceStore::get_generator_card(std::string_view card_id) {
  return with_conn([&](sqlite::Connection& conn) -> Result<GeneratorCard> {
    auto st = conn.prepare("SELECT " + std::string(kGeneratorCardColumns) + " FROM generator_cards WHERE id = ?1");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, card_id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(AppError::not_found(std::string(kGeneratorCardMissingMessage)));
    // Mapped while the connection is still held, because the statement reads its row through it.
    return map_generator_card_row(*st);
  });
}

// Writes first, then reads the card back in a second with_conn call, so the answer also carries
// what this update leaves alone, such as position and source card.
Result<GeneratorCard> WorkspaceStore::update_generator_card(std::string_view card_id, std::string_view workflow_id,
                                                            const GeneratorCardParams& params, bool remember_ratios) {
  const std::int64_t now = unix_now_secs();
  const std::string params_text = to_json_text(params);
  auto updated = with_conn([&](sqlite::Connection& conn) -> Status {
    auto n =
        conn.execute("UPDATE generator_cards SET workflow_id = ?1, params_json = ?2, updated_at = ?3 WHERE id = ?4",
                     workflow_id, params_text, now, card_id);
    if (!n) return fail(std::move(n.error()));
    // SQLite counts matched rows even when the values are unchanged, so zero means an unknown id.
    // Returning here also keeps a failed update from touching the remembered ratios.
    if (*n == 0) return fail(AppError::not_found(std::string(kGeneratorCardNotFoundForUpdateMessage)));
    // An empty list is not remembered, so it cannot wipe the ratios that new cards start with.
    if (remember_ratios && !params.aspect_ratios.empty()) {
      // The card's change stands even when remembering the ratios fails.
      (void)conn.execute("UPDATE app_settings SET preferred_ratios_json = ?1, has_customized_ratios = 1 WHERE id = 1",
                         to_json_text(params.aspect_ratios));
    }
    return {};
  });
  if (!updated) return fail(std::move(updated.error()));
  return get_generator_card(card_id);
}

Status WorkspaceStore::delete_generator_card(std::string_view card_id) {
  return with_conn([&](sqlite::Connection& conn) -> Status {
    // The row count is not examined: deleting an unknown id succeeds, unlike updating one.
    auto n = conn.execute("DELETE FROM generator_cards WHERE id = ?1", card_id);
    if (!n) return fail(std::move(n.error()));
    return {};
  });
}

}  // namespace vantoro
