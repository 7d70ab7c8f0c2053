// The history library: every finished cover, kept apart from the projects and
// cards that made it. Listed with three filters; deleted with its file.
#include <filesystem>
#include <system_error>

#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

using store_detail::prepare_bound;

namespace {

// Columns are read by position, so this order has to follow the SELECT in `list_history_covers`; a
// column added in the middle there shifts every index after it. Only `export_warning`, at index 8,
// may be absent.
Result<HistoryCover> map_history_cover_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  HistoryCover h;
  h.id = row.text(0);
  h.project_id_snapshot = row.text(1);
  h.project_name_snapshot = row.text(2);
  h.workflow_id = row.text(3);
  h.aspect_ratio = row.text(4);
  h.quality_tier = row.text(5);
  h.title_snapshot = row.text(6);
  h.local_file_path = row.text(7);
  h.export_warning = row.opt_text(8);
  h.created_at = row.int64(9);
  return row.finish(std::move(h));
}

// An exact-match filter: absent, blank or exactly "all" means none.
std::optional<std::string> match_filter(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string_view t = trim_view(*raw);
  // The comparison is case-sensitive and runs after trimming: " all " gives no filter, while "All"
  // stays a filter that matches only a row storing exactly that text.
  if (t.empty() || t == "all") return std::nullopt;
  return std::string(t);
}

}  // namespace

// The filters are applied here, row by row, and not in the SQL. A cover must pass every filter
// that is set.
Result<std::vector<HistoryCover>> WorkspaceStore::list_history_covers(std::optional<std::string_view> aspect_ratio,
                                                                      std::optional<std::string_view> project_id,
                                                                      std::optional<std::string_view> search) {
  const std::optional<std::string> ratio_filter = match_filter(aspect_ratio);
  const std::optional<std::string> project_filter = match_filter(project_id);
  std::optional<std::string> needle;
  if (search) {
    // The needle is lowered with the same function as the titles below, so both sides fold alike.
    // A search of blanks only ends up empty and sets no filter.
    std::string lowered = to_lower_full(trim_view(*search));
    if (!lowered.empty()) needle = std::move(lowered);
  }

  return with_conn([&](sqlite::Connection& conn) -> Result<std::vector<HistoryCover>> {
    // `complete_job` stamps `created_at` in whole seconds, so two covers filed within the same
    // second come in no fixed order.
    STORE_TRY(st, conn.prepare("SELECT id, project_id_snapshot, project_name_snapshot, workflow_id, aspect_ratio, "
                               "quality_tier, title_snapshot, local_file_path, export_warning, created_at "
                               "FROM history_covers ORDER BY created_at DESC"));
    std::vector<HistoryCover> kept;
    while (true) {
      STORE_TRY(has_row, st.step());
      if (!has_row) break;
      // The row is read before any filter looks at it, so one unreadable row fails the whole
      // listing even when a filter would have dropped it.
      STORE_TRY(cover, map_history_cover_row(st));
      if (ratio_filter && cover.aspect_ratio != *ratio_filter) continue;
      if (project_filter && cover.project_id_snapshot != *project_filter) continue;
      if (needle) {
        // Title and project name are searched as one text: title "Red Fox" in project "Spring"
        // gives "red fox spring", so "fox spr" matches across the join, but "foxspring" does not.
        const std::string haystack =
            to_lower_full(cover.title_snapshot) + " " + to_lower_full(cover.project_name_snapshot);
        if (haystack.find(*needle) == std::string::npos) continue;
      }
      kept.push_back(std::move(cover));
    }
    return kept;
  });
}

// Answers the ids of the cards that lost their file link. An unknown id is no error and gives an
// empty list, the same answer as for a cover no card refers to.
Result<std::vector<std::string>> WorkspaceStore::delete_history_cover(std::string_view history_id) {
  // 1–3. The stored path, under a first hold of the lock.
  auto stored = with_conn([&](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
    STORE_TRY(st, prepare_bound(conn, "SELECT local_file_path FROM history_covers WHERE id = ?1", history_id));
    STORE_TRY(has_row, st.step());
    if (!has_row) return std::optional<std::string>{};
    STORE_TRY(path, st.text(0));
    return std::optional<std::string>(std::move(path));
  });
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::vector<std::string>{};

  // 4. The file goes first, outside the lock; when it cannot be removed the
  // database is left as it is, so the cover never points nowhere unreported.
  {
    const std::filesystem::path file(**stored);
    std::error_code ec;
    // `symlink_status` looks at the link itself, as `remove` does, so a link whose target is gone
    // still counts as present and is removed.
    const auto state = std::filesystem::symlink_status(file, ec);
    if (!ec && std::filesystem::exists(state)) {
      // A file that vanished since the check is no error to `remove`, so the deletion simply goes
      // on.
      std::filesystem::remove(file, ec);
      if (ec) return fail(AppError::storage(std::string(kHistoryFileRemoveFailed) + ec.message()));
    } else if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return fail(AppError::storage(std::string(kHistoryFileRemoveFailed) + ec.message()));
    }
  }

  // 5–6. The cards lose their file link, the cover row goes.
  return with_conn([&](sqlite::Connection& conn) -> Result<std::vector<std::string>> {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    std::vector<std::string> card_ids;
    {
      // The ids are collected in the same transaction as the update, so the answer names the cards
      // changed below. The inner block ends the read statement before the writes start.
      STORE_TRY(st, prepare_bound(conn, "SELECT id FROM result_cards WHERE history_cover_id = ?1", history_id));
      while (true) {
        STORE_TRY(has_row, st.step());
        if (!has_row) break;
        STORE_TRY(id, map_result_card_id_row(st));
        card_ids.push_back(std::move(id));
      }
    }
    // Losing the file link raises the revision; the card's status stays as it was.
    STORE_CHECK(
        conn.execute("UPDATE result_cards SET revision = revision + 1, local_file_path = NULL "
                     "WHERE history_cover_id = ?1",
                     history_id));
    STORE_CHECK(conn.execute("DELETE FROM history_covers WHERE id = ?1", history_id));
    STORE_CHECK(tx.commit());
    return card_ids;
  });
}

}  // namespace vantoro
