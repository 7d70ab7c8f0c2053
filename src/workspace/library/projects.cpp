// Projects: the list with card counts, create, rename, delete, and loading
// one project whole (viewport, generator cards, batches, result cards and
// image cards) under one hold of the lock.
#include <string>
#include <vector>

#include "model/canvas.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"
#include "workspace/ledger/ledger.hpp"
#include "workspace/library/library.hpp"
#include "workspace/library/seed.hpp"

namespace vantoro {

using store_detail::collect_rows;
using store_detail::first_row;
using store_detail::prepare_bound;

namespace {

// Reads and changes project rows. Each WorkspaceStore method here runs its SQL inside with_conn,
// and lists of rows go through read_all, which prepares, binds and maps in one call.
// create_project writes a row and hands its id to load_project, rename_project fetches the renamed
// row back through list_projects, and delete_project calls ensure_default_project before it lists.
// The mappers read columns by position, so a SELECT and its mapper have to change together.
constexpr std::string_view kListProjectsSql =
    "SELECT p.id, p.name, p.created_at, p.updated_at, "
    "(SELECT COUNT(*) FROM generator_cards g WHERE g.project_id = p.id), "
    "(SELECT COUNT(*) FROM result_cards r WHERE r.project_id = p.id) "
    "FROM projects p ORDER BY p.updated_at DESC, p.created_at DESC";

// The counts are separate subqueries because joining both card tables would multiply them: 3
// generator cards and 4 result cards would count as 12 each. A project without cards still gives
// its row, with 0 and 0.
constexpr std::string_view kLoadProjectRowSql =
    "SELECT p.id, p.name, p.viewport_json, p.created_at, p.updated_at, "
    "(SELECT COUNT(*) FROM generator_cards g WHERE g.project_id = p.id), "
    "(SELECT COUNT(*) FROM result_cards r WHERE r.project_id = p.id) "
    "FROM projects p WHERE p.id = ?1";

constexpr std::string_view kProjectGeneratorCardsSql =
    "SELECT id, project_id, workflow_id, source_result_card_id, pos_x, pos_y, params_json, created_at, "
    "updated_at FROM generator_cards WHERE project_id = ?1 ORDER BY created_at ASC";

struct ProjectRow {
  ProjectSummary summary;
  std::string viewport_json;
};

// viewport_json sits at column 2 here, so the times and counts lie one place later than in
// map_project_summary_row, and the two mappers can't swap queries.
Result<ProjectRow> map_project_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  ProjectRow out;
  out.summary.id = row.text(0);
  out.summary.name = row.text(1);
  out.viewport_json = row.text(2);
  out.summary.created_at = row.int64(3);
  out.summary.updated_at = row.int64(4);
  out.summary.generator_count = static_cast<std::uint64_t>(row.int64(5));
  out.summary.result_count = static_cast<std::uint64_t>(row.int64(6));
  return row.finish(std::move(out));
}

// The arguments bind to ?1, ?2 and so on in order. The return type is taken from collect_rows so
// that a failed prepare, returned early by STORE_TRY, has the same Result type as the rows.
template <typename Map, typename... Args>
auto read_all(sqlite::Connection& conn, std::string_view sql, Map&& map, const Args&... args)
    -> decltype(collect_rows(std::declval<sqlite::Statement&>(), map)) {
  STORE_TRY(stmt, prepare_bound(conn, sql, args...));
  return collect_rows(stmt, map);
}

}  // namespace

Result<ProjectSummary> map_project_summary_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  ProjectSummary out;
  out.id = row.text(0);
  out.name = row.text(1);
  out.created_at = row.int64(2);
  out.updated_at = row.int64(3);
  out.generator_count = static_cast<std::uint64_t>(row.int64(4));
  out.result_count = static_cast<std::uint64_t>(row.int64(5));
  return row.finish(std::move(out));
}

Result<std::vector<ProjectSummary>> WorkspaceStore::list_projects() const {
  return with_conn([](sqlite::Connection& conn) { return read_all(conn, kListProjectsSql, map_project_summary_row); });
}

Result<ProjectBundle> WorkspaceStore::create_project(std::string_view name) {
  std::string trimmed = trim(name);
  // A blank name is no error here, unlike in rename_project: a name of two spaces trims to nothing
  // and becomes kUnnamedProjectName.
  if (trimmed.empty()) trimmed = std::string(kUnnamedProjectName);
  const std::string id = new_id("proj_");
  const std::int64_t now = unix_now_secs();
  const std::string viewport = to_json_text(CanvasViewport{});
  // The row starts with seeded_initial_card at 1, so seed_initial_generator_card will add no card
  // to a project made here. ?4 fills both times.
  auto inserted = with_conn([&](sqlite::Connection& conn) {
    return conn.execute(
        "INSERT INTO projects (id, name, seeded_initial_card, viewport_json, created_at, updated_at) "
        "VALUES (?1, ?2, 1, ?3, ?4, ?4)",
        id, trimmed, viewport, now);
  });
  if (!inserted) return fail(std::move(inserted.error()));
  return load_project(id);
}

Result<ProjectSummary> WorkspaceStore::rename_project(std::string_view project_id, std::string_view name) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return fail(AppError::validation(std::string(kProjectNameEmpty)));
  const std::int64_t now = unix_now_secs();
  auto changed = with_conn([&](sqlite::Connection& conn) {
    return conn.execute("UPDATE projects SET name = ?1, updated_at = ?2 WHERE id = ?3", trimmed, now, project_id);
  });
  if (!changed) return fail(std::move(changed.error()));
  // SQLite counts a matched row as changed even when the new name equals the old one, so 0 means
  // that no project has this id.
  if (*changed == 0) return fail(AppError::not_found(std::string(kProjectNotFoundForRename)));
  // The summary needs the card counts, which the UPDATE doesn't give. This is a second with_conn
  // call, so a project deleted in between ends in the not-found error below.
  STORE_TRY(projects, list_projects());
  for (ProjectSummary& summary : projects) {
    if (summary.id == project_id) return std::move(summary);
  }
  return fail(AppError::not_found(std::string(kProjectNotFoundForRename)));
}

Result<std::vector<ProjectSummary>> WorkspaceStore::delete_project(std::string_view project_id) {
  // The foreign keys take the project's cards, batches and result cards with
  // it; its jobs and history covers stay. Deleting an unknown id is no error.
  auto deleted = with_conn(
      [&](sqlite::Connection& conn) { return conn.execute("DELETE FROM projects WHERE id = ?1", project_id); });
  if (!deleted) return fail(std::move(deleted.error()));
  // When the last project is gone this inserts a default one, so it has to run before the list is
  // read.
  STORE_CHECK(ensure_default_project(*this));
  return list_projects();
}

Result<ProjectBundle> WorkspaceStore::load_project(std::string_view project_id) const {
  return with_conn([&](sqlite::Connection& conn) -> Result<ProjectBundle> {
    ProjectBundle bundle;
    {
      // The row is optional to keep two cases apart: a failed query returns its own error through
      // STORE_TRY, while an empty row becomes not found.
      STORE_TRY(stmt, prepare_bound(conn, kLoadProjectRowSql, project_id));
      STORE_TRY(row, first_row(stmt, map_project_row));
      if (!row) return fail(AppError::not_found(std::string(kProjectNotFound)));
      bundle.project = std::move(row->summary);
      // An unreadable stored view never fails the load.
      auto viewport = canvas_viewport_from_json_text(row->viewport_json);
      bundle.viewport = viewport ? *viewport : CanvasViewport{};
    }
    STORE_TRY(generators, read_all(conn, kProjectGeneratorCardsSql, map_generator_card_row, project_id));
    bundle.generator_cards = std::move(generators);

    // WHERE is joined straight onto the shared SELECT text, so that text must end in white space.
    // The same holds for the two queries below.
    STORE_TRY(batches,
              read_all(conn, std::string(kSelectGenerationBatchSql) + "WHERE project_id = ?1 ORDER BY batch_index ASC",
                       map_generation_batch_row, project_id));
    bundle.batches = std::move(batches);

    STORE_TRY(results,
              read_all(conn, std::string(kSelectResultCardSql) + "WHERE rc.project_id = ?1 ORDER BY rc.created_at ASC",
                       map_result_card_row, project_id));
    bundle.result_cards = std::move(results);

    STORE_TRY(images,
              read_all(conn, std::string(kSelectCanvasImageCardSql) + "WHERE project_id = ?1 ORDER BY created_at ASC",
                       map_canvas_image_card_row, project_id));
    bundle.image_cards = std::move(images);
    return bundle;
  });
}

}  // namespace vantoro
