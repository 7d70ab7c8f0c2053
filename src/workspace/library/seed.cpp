// Seeding: the default project, the default template group, the builtin
// templates and logos (with the user's deletions remembered as tombstones and
// the refresh of older builtin rows), and a project's first generator card.
#include "workspace/library/seed.hpp"

#include <string>
#include <vector>

#include "model/canvas.hpp"
#include "model/seed.hpp"
#include "support/ids.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"

namespace vantoro {

using store_detail::query_int;

// Fills a database with its starting rows so that repeated runs don't add them twice.
// ensure_default_project inserts only into an empty projects table, with seeded_initial_card at 0,
// which lets that project receive its first card later. The two catalog functions parse their JSON
// before they open a transaction, skip entries that have a tombstone and use INSERT OR IGNORE for
// rows already there. seed_initial_generator_card sets the flag to 1 before it creates the card,
// so a second call finds the project marked.
Status ensure_default_project(WorkspaceStore& store) {
  return store.with_conn([](sqlite::Connection& conn) -> Status {
    STORE_TRY(count, query_int(conn, "SELECT COUNT(*) FROM projects"));
    if (count != 0) return {};
    const std::int64_t now = unix_now_secs();
    STORE_CHECK(
        conn.execute("INSERT INTO projects (id, name, seeded_initial_card, viewport_json, created_at, updated_at) "
                     "VALUES (?1, ?2, 0, ?3, ?4, ?4)",
                     new_id("proj_"), kDefaultProjectName, to_json_text(CanvasViewport{}), now));
    return {};
  });
}

Status seed_builtin_templates(WorkspaceStore& store, bool refresh) {
  auto list = seed_builtin_template_list_from_json(kBuiltinTemplatesJson);
  if (!list) return fail(AppError::storage(std::string(kTemplateListParseFailedPrefix) + list.error()));

  return store.with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();
    // The template rows below carry this group's id, so the group goes in first. A group already
    // stored under that id keeps its current name.
    STORE_CHECK(
        conn.execute("INSERT OR IGNORE INTO template_groups (id, name, sort_order, is_default, created_at) "
                     "VALUES (?1, ?2, 0, 1, ?3)",
                     kDefaultTemplateGroupId, kDefaultTemplateGroupName, now));
    // The is_builtin condition spares a row that isn't builtin but has the same id. These
    // deletions write no tombstone, unlike a deletion by the user.
    if (refresh) {
      for (std::string_view retired : kRetiredBuiltinTemplateIds) {
        STORE_CHECK(conn.execute("DELETE FROM template_items WHERE is_builtin = 1 AND id = ?1", retired));
      }
    }
    std::int64_t i = 0;
    for (const SeedBuiltinTemplateRaw& entry : *list) {
      // The number advances even for an entry skipped by its tombstone, so a deleted template
      // doesn't shift the others. With now = 1000 and the second of three entries deleted, the
      // first gets 1000 and the third 1002.
      const std::int64_t position = i++;
      STORE_TRY(tombstones, query_int(conn, "SELECT COUNT(*) FROM deleted_builtin_templates WHERE template_id = ?1",
                                      entry.template_id));
      if (tombstones != 0) continue;
      // A row already stored is left as it is, during a refresh too. The library lists the newest
      // first, so adding position puts later catalog entries above earlier ones from the same run.
      STORE_CHECK(conn.execute(
          "INSERT OR IGNORE INTO template_items (id, group_id, title, local_asset_path, native_aspect_ratio, "
          "recommended_workflow_id, example_main_title, example_sub_title, default_pop_fx, is_builtin, "
          "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10, ?10)",
          entry.template_id, kDefaultTemplateGroupId, entry.title, entry.local_asset_path, entry.native_aspect_ratio,
          entry.recommended_workflow_id, entry.example_main_title, entry.example_sub_title.value_or(""),
          entry.default_pop_fx.value_or("keep_original"), now + position));
    }
    // An error above returns before this point, so a partly processed catalog is not committed.
    return tx.commit();
  });
}

Status seed_builtin_logos(WorkspaceStore& store, bool refresh) {
  auto list = seed_builtin_logo_list_from_json(kBuiltinLogosJson);
  if (!list) return fail(AppError::storage(std::string(kLogoListParseFailedPrefix) + list.error()));

  return store.with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();
    std::int64_t i = 0;
    for (const SeedBuiltinLogoRaw& entry : *list) {
      // Subtracted from now below, the reverse of the templates: with now = 1000 the first logo
      // gets 1000 and the third 998, so earlier entries count as newer.
      const std::int64_t position = i++;
      STORE_TRY(tombstones, query_int(conn, "SELECT COUNT(*) FROM deleted_builtin_logos WHERE logo_id = ?1", entry.id));
      if (tombstones != 0) continue;
      // Keywords exactly as listed (the writer cannot fail).
      const std::string keywords = to_json_text(entry.keywords);
      STORE_CHECK(
          conn.execute("INSERT OR IGNORE INTO product_logos (id, name, keywords_json, local_asset_path, is_builtin, "
                       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5)",
                       entry.id, entry.name, keywords, entry.local_asset_path, now - position));
      // The insert above leaves an existing row alone, so new catalog values reach it only through
      // this UPDATE. It also runs for a logo inserted just now. created_at is set again to follow
      // the current catalog order, while updated_at takes the plain time.
      if (refresh) {
        // A builtin logo whose image the user replaced is left as the user made it.
        STORE_CHECK(conn.execute(
            "UPDATE product_logos SET name = ?2, keywords_json = ?3, local_asset_path = ?4, created_at = ?5, "
            "updated_at = ?6 WHERE id = ?1 AND is_builtin = 1 AND local_asset_path LIKE '/builtin/%'",
            entry.id, entry.name, keywords, entry.local_asset_path, now - position, now));
      }
    }
    return tx.commit();
  });
}

Result<std::optional<GeneratorCard>> WorkspaceStore::seed_initial_generator_card(std::string_view project_id,
                                                                                 std::string_view workflow_id,
                                                                                 GeneratorCardParams params) {
  // Mark first, in its own transaction: when the card then cannot be created
  // the project stays marked and is never seeded again.
  auto marked = with_conn([&](sqlite::Connection& conn) -> Result<bool> {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    STORE_TRY(stmt,
              store_detail::prepare_bound(conn, "SELECT seeded_initial_card FROM projects WHERE id = ?1", project_id));
    STORE_TRY(seeded, store_detail::first_row(stmt, [](const sqlite::Statement& row) { return row.int64(0); }));
    // An unknown project gives false rather than an error, the same answer as for a project that
    // needs no card.
    if (!seeded) return false;
    STORE_TRY(cards, query_int(conn, "SELECT COUNT(*) FROM generator_cards WHERE project_id = ?1", project_id));
    // Both conditions must hold. A project with the flag at 0 that already has a card is turned
    // away here, and its flag stays 0.
    if (!(*seeded == 0 && cards <= 0)) return false;
    STORE_CHECK(conn.execute("UPDATE projects SET seeded_initial_card = 1 WHERE id = ?1", project_id));
    STORE_CHECK(tx.commit());
    return true;
  });
  // Two answers are unpacked in turn: a failed marking is an error, while false becomes an empty
  // optional, which tells the caller that no card was made.
  if (!marked) return fail(std::move(marked.error()));
  if (!*marked) return std::optional<GeneratorCard>{};

  auto card = create_generator_card(project_id, workflow_id, 80.0, 80.0, std::move(params), std::nullopt);
  if (!card) return fail(std::move(card.error()));
  return std::optional<GeneratorCard>(std::move(*card));
}

}  // namespace vantoro
