// The template library: groups and cover templates, custom templates imported
// from image bytes into `templates`, and tombstones for deleted builtin
// templates so that seeding never brings them back.
#include <string>
#include <vector>

#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/files/managed_files.hpp"
#include "workspace/library/library.hpp"
#include "workspace/library/seed.hpp"

namespace vantoro {

using store_detail::collect_rows;
using store_detail::first_row;
using store_detail::prepare_bound;
using store_detail::query_int;

namespace {

// Reads and changes template groups and templates, and keeps their rows in step with image files
// on disk. Edits to groups and templates return the library as read back by
// query_template_library, while an import returns just the new item. Deletions gather file paths
// through retire_template inside a transaction and remove the files after the commit, since a
// removed file can't be rolled back. An import works the other way round: it writes the file
// first, then the row, and discards the file when the insert fails.
constexpr std::string_view kGroupsSql =
    "SELECT g.id, g.name, g.sort_order, g.is_default, "
    "(SELECT COUNT(*) FROM template_items t WHERE t.group_id = g.id), g.created_at "
    "FROM template_groups g ORDER BY g.is_default DESC, g.sort_order ASC, g.created_at ASC";

constexpr std::string_view kTemplatesSql =
    "SELECT id, group_id, title, local_asset_path, native_aspect_ratio, recommended_workflow_id, "
    "example_main_title, example_sub_title, default_pop_fx, is_builtin, created_at, updated_at "
    "FROM template_items ORDER BY created_at DESC";

// template_count comes from a subquery in kGroupsSql and not from a stored column, so moving or
// deleting templates needs no counter update, and an empty group reads 0.
Result<TemplateGroup> map_template_group_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  TemplateGroup group;
  group.id = row.text(0);
  group.name = row.text(1);
  group.sort_order = row.int64(2);
  group.is_default = row.flag(3);
  group.template_count = static_cast<std::uint64_t>(row.int64(4));
  group.created_at = row.int64(5);
  return row.finish(std::move(group));
}

// The indexes follow the column order of kTemplatesSql; a column added in the middle of that
// SELECT shifts every index after it.
Result<TemplateItem> map_template_item_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  TemplateItem item;
  item.id = row.text(0);
  item.group_id = row.text(1);
  item.title = row.text(2);
  item.local_asset_path = row.text(3);
  item.native_aspect_ratio = row.text(4);
  item.recommended_workflow_id = row.text(5);
  item.example_main_title = row.text(6);
  item.example_sub_title = row.text(7);
  item.default_pop_fx = row.text(8);
  item.is_builtin = row.flag(9);
  item.created_at = row.int64(10);
  item.updated_at = row.int64(11);
  return row.finish(std::move(item));
}

AppError group_name_taken(std::string_view name) {
  return AppError::validation(std::string(kGroupNameTakenPrefix) + std::string(name) +
                              std::string(kGroupNameTakenSuffix));
}

// A builtin template's tombstone; an existing one keeps its time.
Status write_template_tombstone(sqlite::Connection& conn, std::string_view template_id, std::int64_t now) {
  // An ignored insert changes no row and still counts as success. The row count is dropped, as
  // callers need only success or the error.
  auto r = conn.execute("INSERT OR IGNORE INTO deleted_builtin_templates (template_id, deleted_at) VALUES (?1, ?2)",
                        template_id, now);
  if (!r) return fail(std::move(r.error()));
  return {};
}

// Holds just what retire_template needs to choose between a tombstone and a file removal, so
// deletions don't load whole templates.
struct TemplateFileRow {
  std::string id;
  std::string local_asset_path;
  bool is_builtin = false;
};

Result<TemplateFileRow> map_template_file_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  TemplateFileRow file;
  file.id = row.text(0);
  file.local_asset_path = row.text(1);
  file.is_builtin = row.flag(2);
  return row.finish(std::move(file));
}

// Tombstone for a builtin template; for a custom one, its file is noted for
// removal when no generator card names it.
Status retire_template(sqlite::Connection& conn, const TemplateFileRow& t, std::int64_t now,
                       std::vector<std::string>& files_to_remove) {
  // The builtin case returns before the file check, so a builtin template's image is not put on
  // the removal list.
  if (t.is_builtin) return write_template_tombstone(conn, t.id, now);
  // A generator card may still use the image after its template is gone, so the path is listed
  // only when nothing refers to it. The file itself isn't touched here, because the caller's
  // transaction can still fail.
  STORE_TRY(referenced, is_asset_path_referenced(conn, t.local_asset_path));
  if (!referenced) files_to_remove.push_back(t.local_asset_path);
  return {};
}

}  // namespace

// Takes an open connection so that the edits below can read the library within the same with_conn
// call as their write. The answer then shows the state right after that write.
Result<TemplateLibrary> query_template_library(sqlite::Connection& conn) {
  TemplateLibrary library;
  STORE_TRY(groups_stmt, conn.prepare(kGroupsSql));
  STORE_TRY(groups, collect_rows(groups_stmt, map_template_group_row));
  STORE_TRY(items_stmt, conn.prepare(kTemplatesSql));
  STORE_TRY(items, collect_rows(items_stmt, map_template_item_row));
  library.groups = std::move(groups);
  library.templates = std::move(items);
  return library;
}

Result<TemplateLibrary> WorkspaceStore::load_template_library() const {
  return with_conn([](sqlite::Connection& conn) { return query_template_library(conn); });
}

Result<TemplateLibrary> WorkspaceStore::create_template_group(std::string_view name) {
  const std::string_view trimmed = trim_view(name);
  if (trimmed.empty()) return fail(AppError::validation(std::string(kGroupNameRequired)));
  // The name is cut before the duplicate check, so the check sees what will be stored. Two long
  // names that differ only after kGroupNameMaxChars characters therefore count as the same.
  const std::string kept = cut_chars(trimmed, kGroupNameMaxChars);
  return with_conn([&](sqlite::Connection& conn) -> Result<TemplateLibrary> {
    // LOWER on both sides makes "Covers" and "covers" clash. SQLite's built-in LOWER changes ASCII
    // letters only, so other scripts are compared as written.
    STORE_TRY(same, query_int(conn, "SELECT COUNT(*) FROM template_groups WHERE LOWER(name) = LOWER(?1)", kept));
    if (same != 0) return fail(group_name_taken(kept));
    // COALESCE turns the NULL that MAX gives for an empty table into 0. With only the default
    // group, seeded at sort_order 0, the first new group gets 1 and the next one 2, so new groups
    // go to the end.
    STORE_TRY(largest, query_int(conn, "SELECT COALESCE(MAX(sort_order), 0) FROM template_groups"));
    STORE_CHECK(conn.execute(
        "INSERT INTO template_groups (id, name, sort_order, is_default, created_at) VALUES (?1, ?2, ?3, 0, ?4)",
        new_id("grp_"), kept, largest + 1, unix_now_secs()));
    return query_template_library(conn);
  });
}

Result<TemplateLibrary> WorkspaceStore::rename_template_group(std::string_view group_id, std::string_view name) {
  const std::string_view trimmed = trim_view(name);
  if (trimmed.empty()) return fail(AppError::validation(std::string(kGroupNameEmpty)));
  const std::string kept = cut_chars(trimmed, kGroupNameMaxChars);
  return with_conn([&](sqlite::Connection& conn) -> Result<TemplateLibrary> {
    // The group itself is left out of the check, so changing only the case of its own name, such
    // as "covers" to "Covers", is allowed.
    STORE_TRY(same, query_int(conn, "SELECT COUNT(*) FROM template_groups WHERE id <> ?1 AND LOWER(name) = LOWER(?2)",
                              group_id, kept));
    if (same != 0) return fail(group_name_taken(kept));
    STORE_TRY(changed, conn.execute("UPDATE template_groups SET name = ?1 WHERE id = ?2", kept, group_id));
    // Reached only when the name is free: an unknown id with a taken name reports the taken name
    // instead.
    if (changed == 0) return fail(AppError::not_found(std::string(kGroupNotFoundForRename)));
    return query_template_library(conn);
  });
}

Result<TemplateLibrary> WorkspaceStore::delete_template_group(std::string_view group_id, bool delete_templates) {
  // The fixed id is refused before the database is touched. It is also the group that receives the
  // templates when another group is deleted without them, so it has to remain.
  if (group_id == kDefaultTemplateGroupId) {
    return fail(AppError::validation(std::string(kDefaultGroupIdUndeletable)));
  }
  // Declared outside the lambda so that the paths outlive the transaction and can be used after
  // the commit.
  std::vector<std::string> files_to_remove;
  STORE_CHECK(with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();
    STORE_TRY(group_stmt, prepare_bound(conn, "SELECT is_default FROM template_groups WHERE id = ?1", group_id));
    // The result is an optional number: empty means that the group doesn't exist, 0 an ordinary
    // group, and anything else a default group. The test on the next line therefore asks about the
    // row, not about the flag.
    STORE_TRY(is_default, first_row(group_stmt, [](const sqlite::Statement& row) { return row.int64(0); }));
    if (!is_default) return fail(AppError::not_found(std::string(kGroupNotFoundForDelete)));
    if (*is_default != 0) return fail(AppError::validation(std::string(kDefaultGroupUndeletable)));

    if (!delete_templates) {
      // The templates move before their group's row is deleted further down, so none of them is
      // left naming a group that is gone. Their updated_at changes, but created_at and with it
      // their place in the list stay.
      STORE_CHECK(conn.execute("UPDATE template_items SET group_id = ?1, updated_at = ?2 WHERE group_id = ?3",
                               kDefaultTemplateGroupId, now, group_id));
    } else {
      STORE_TRY(items_stmt, prepare_bound(conn,
                                          "SELECT id, local_asset_path, is_builtin FROM template_items "
                                          "WHERE group_id = ?1",
                                          group_id));
      // The rows are read into a vector first because the DELETE below removes the ids and paths
      // that retire_template works from.
      STORE_TRY(items, collect_rows(items_stmt, map_template_file_row));
      for (const TemplateFileRow& t : items) STORE_CHECK(retire_template(conn, t, now, files_to_remove));
      STORE_CHECK(conn.execute("DELETE FROM template_items WHERE group_id = ?1", group_id));
    }
    STORE_CHECK(conn.execute("DELETE FROM template_groups WHERE id = ?1", group_id));
    return tx.commit();
  }));
  // Reached only after a successful commit, as STORE_CHECK returns early on failure. A rolled-back
  // deletion thus keeps its image files.
  remove_files_quietly(files_to_remove);
  return load_template_library();
}

Result<TemplateLibrary> WorkspaceStore::move_template_item(std::string_view template_id,
                                                           std::string_view target_group_id) {
  const std::int64_t now = unix_now_secs();
  return with_conn([&](sqlite::Connection& conn) -> Result<TemplateLibrary> {
    // The target is checked first, so an unknown group is reported even when the template is
    // unknown too. Unlike an import, a move doesn't fall back to the default group.
    STORE_TRY(groups, query_int(conn, "SELECT COUNT(*) FROM template_groups WHERE id = ?1", target_group_id));
    if (groups == 0) return fail(AppError::not_found(std::string(kTargetGroupNotFound)));
    STORE_TRY(changed, conn.execute("UPDATE template_items SET group_id = ?1, updated_at = ?2 WHERE id = ?3",
                                    target_group_id, now, template_id));
    if (changed == 0) return fail(AppError::not_found(std::string(kTemplateNotFoundForMove)));
    return query_template_library(conn);
  });
}

Result<TemplateLibrary> WorkspaceStore::rename_template_item(std::string_view template_id, std::string_view title) {
  const std::string_view trimmed = trim_view(title);
  if (trimmed.empty()) return fail(AppError::validation(std::string(kTemplateTitleEmpty)));
  const std::string kept = cut_chars(trimmed, kTemplateTitleMaxChars);
  const std::int64_t now = unix_now_secs();
  return with_conn([&](sqlite::Connection& conn) -> Result<TemplateLibrary> {
    STORE_TRY(changed, conn.execute("UPDATE template_items SET title = ?1, updated_at = ?2 WHERE id = ?3", kept, now,
                                    template_id));
    // SQLite counts a matched row even when the title stays the same, so 0 can only mean an
    // unknown id.
    if (changed == 0) return fail(AppError::not_found(std::string(kTemplateNotFoundForRename)));
    return query_template_library(conn);
  });
}

Result<TemplateLibrary> WorkspaceStore::delete_template_item(std::string_view template_id) {
  std::vector<std::string> files_to_remove;
  STORE_CHECK(with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();
    STORE_TRY(stmt, prepare_bound(conn, "SELECT id, local_asset_path, is_builtin FROM template_items WHERE id = ?1",
                                  template_id));
    // The path and the builtin flag must be read before the DELETE, since retire_template needs
    // both after the row is gone.
    STORE_TRY(item, first_row(stmt, map_template_file_row));
    if (!item) return fail(AppError::not_found(std::string(kTemplateNotFoundForDelete)));
    STORE_CHECK(conn.execute("DELETE FROM template_items WHERE id = ?1", template_id));
    // The tombstone belongs to the same transaction as the DELETE. Without it the next seeding
    // would insert the builtin template again.
    STORE_CHECK(retire_template(conn, *item, now, files_to_remove));
    return tx.commit();
  }));
  remove_files_quietly(files_to_remove);
  return load_template_library();
}

Result<TemplateItem> WorkspaceStore::import_custom_template_bytes(std::string_view group_id, std::string_view title,
                                                                  std::span<const std::uint8_t> bytes) {
  // The bytes are checked before anything is stored, so a rejected image leaves neither file nor
  // row. The result also supplies the width and height for the aspect ratio.
  STORE_TRY(image, validate_image_bytes(bytes));
  TemplateItem item;
  item.native_aspect_ratio = std::string(nearest_aspect_ratio(image.width, image.height));
  // Trimmed first and cut second, so leading spaces don't use up the allowed length. A blank title
  // gets the default one instead of the error that rename_template_item gives.
  item.title = cut_chars(trim_view(title), kTemplateTitleMaxChars);
  if (item.title.empty()) item.title = std::string(kCustomTemplateDefaultTitle);

  // An unknown group puts the template into the default group.
  STORE_TRY(exists, with_conn([&](sqlite::Connection& conn) {
              return query_int(conn, "SELECT COUNT(*) FROM template_groups WHERE id = ?1", group_id);
            }));
  item.group_id = exists != 0 ? std::string(group_id) : std::string(kDefaultTemplateGroupId);

  // The id is made before the file is written because the file writer takes it too; the row below
  // is stored under the same id.
  item.id = new_id("tpl_custom_");
  STORE_TRY(file, write_managed_image(templates_dir(), item.id, image, bytes));
  item.local_asset_path = file.stored_text();
  item.recommended_workflow_id = "viral_cover_recreate_v1";
  item.default_pop_fx = "keep_original";
  item.is_builtin = false;
  item.created_at = item.updated_at = unix_now_secs();

  // The row is inserted in its own with_conn call, after the file exists, so a stored row doesn't
  // name an image still to be written.
  STORE_CHECK(with_conn([&](sqlite::Connection& conn) -> Status {
    auto inserted = conn.execute(
        "INSERT INTO template_items (id, group_id, title, local_asset_path, native_aspect_ratio, "
        "recommended_workflow_id, example_main_title, example_sub_title, default_pop_fx, is_builtin, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', '', ?7, 0, ?8, ?8)",
        item.id, item.group_id, item.title, item.local_asset_path, item.native_aspect_ratio,
        item.recommended_workflow_id, item.default_pop_fx, item.created_at);
    if (!inserted) {
      file.discard();  // nothing names the file: remove it while still holding the lock
      return fail(std::move(inserted.error()));
    }
    // Called only once the row is in, as from then on the row names the file and the file has to
    // stay.
    file.keep();
    return {};
  }));
  return item;
}

}  // namespace vantoro
