// Product logos: the list, importing a custom logo into `logos`, updating a
// logo's name and keywords (optionally with a new image), deleting a logo
// (builtin ones leave a tombstone), and the keyword rule.
#include <string>
#include <vector>

#include "model/json_reader.hpp"
#include "model/json_writer.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/files/managed_files.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {

using store_detail::collect_rows;
using store_detail::first_row;
using store_detail::prepare_bound;

namespace {

constexpr std::string_view kLogosSql =
    "SELECT id, name, keywords_json, local_asset_path, is_builtin, created_at, updated_at FROM product_logos "
    "ORDER BY is_builtin ASC, created_at DESC, id ASC";

// Reads the columns by number in the order of kLogosSql; change the two together.
Result<ProductLogo> map_product_logo_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  ProductLogo logo;
  logo.id = row.text(0);
  logo.name = row.text(1);
  // An unreadable keyword text lists the logo without keywords.
  auto list = string_list_from_json_text(row.text(2));
  if (list) logo.keywords = std::move(*list);
  logo.local_asset_path = row.text(3);
  logo.is_builtin = row.flag(4);
  logo.created_at = row.int64(5);
  logo.updated_at = row.int64(6);
  return row.finish(std::move(logo));
}

// The last two are the full-width semicolon and comma. A space does not separate, so "red mug"
// stays one keyword.
bool is_keyword_separator(char32_t cp) {
  return cp == U'\n' || cp == U',' || cp == U';' || cp == U'\uFF1B' || cp == U'\uFF0C';
}

// A logo id that may stand in a file name: ASCII letters, digits, "_" and "-".
bool is_file_safe_id(std::string_view id) {
  // The id becomes part of a path, where a slash or a dot could change which file is meant. Bytes
  // outside ASCII fail the test below as well.
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Trimmed and cut to 32 characters; empty when nothing is left.
std::string logo_name_from(std::string_view name) { return cut_chars(trim_view(name), kLogoNameMaxChars); }

}  // namespace

// Gathers the pieces of all texts into one list, so a repeat is also found across texts: {"Mug,
// mug;Cup", "cup"} gives {"Mug", "Cup"}. The first spelling wins, and the order is that of first
// appearance.
std::vector<std::string> normalize_logo_keywords(std::string_view name, const std::vector<std::string>& keywords) {
  std::vector<std::string> out;
  std::vector<std::string> folded;  // ASCII-lower-cased copies of `out`, for the repeat test
  auto take_piece = [&](std::string_view piece) {
    const std::string_view trimmed = trim_view(piece);
    if (trimmed.empty()) return;
    // Only the comparison uses the lower-cased copy; the list keeps the letters as they were
    // typed.
    const std::string key = ascii_lower(trimmed);
    for (const std::string& existing : folded) {
      if (existing == key) return;
    }
    out.push_back(cut_chars(trimmed, kLogoKeywordMaxChars));
    folded.push_back(ascii_lower(out.back()));
  };
  for (const std::string& text : keywords) {
    std::size_t start = 0;
    std::size_t pos = 0;
    // `decode_utf8` moves `pos` past the character it read, so `at` is where that character
    // begins. In "a,b" the comma has `at` 1 and `pos` 2: the piece is "a" and the next one starts
    // at 2. Going by whole characters is what lets the full-width separators, three bytes each, be
    // recognized.
    while (pos < text.size()) {
      const std::size_t at = pos;
      const char32_t cp = decode_utf8(text, pos);
      if (is_keyword_separator(cp)) {
        take_piece(std::string_view(text).substr(start, at - start));
        start = pos;
      }
    }
    // The rest after the last separator, or the whole text when it has none. A text ending in a
    // separator gives an empty rest here, which `take_piece` drops.
    take_piece(std::string_view(text).substr(start));
  }
  // Reached with an empty list, or with texts that hold only blanks and separators. With a blank
  // name too, the result stays empty.
  if (out.empty()) {
    const std::string_view trimmed = trim_view(name);
    if (!trimmed.empty()) out.push_back(cut_chars(trimmed, kLogoKeywordMaxChars));
  }
  return out;
}

Result<std::vector<ProductLogo>> query_product_logos(sqlite::Connection& conn) {
  STORE_TRY(stmt, conn.prepare(kLogosSql));
  return collect_rows(stmt, map_product_logo_row);
}

Result<std::vector<ProductLogo>> WorkspaceStore::list_product_logos() const {
  return with_conn([](sqlite::Connection& conn) { return query_product_logos(conn); });
}

// Writes the file before taking the lock, then inserts the row that names it. The answer is read
// in the same hold of the lock as the insert, so no other call through the store can change the
// list in between.
Result<std::vector<ProductLogo>> WorkspaceStore::import_product_logo_bytes(std::string_view name,
                                                                           const std::vector<std::string>& keywords,
                                                                           std::span<const std::uint8_t> bytes) {
  STORE_TRY(image, validate_image_bytes(bytes));
  // A blank name is accepted here and replaced by the default, whereas an update refuses it. The
  // keywords are built from the replaced name, so a logo with neither name nor keywords gets the
  // default name as its keyword.
  std::string stored_name = logo_name_from(name);
  if (stored_name.empty()) stored_name = std::string(kCustomLogoDefaultName);
  const std::string keywords_json = to_json_text(normalize_logo_keywords(stored_name, keywords));

  // The same id names the row and the file.
  const std::string id = new_id("logo_custom_");
  STORE_TRY(file, write_managed_image(logos_dir(), id, image, bytes));
  const std::string path = file.stored_text();
  const std::int64_t now = unix_now_secs();

  return with_conn([&](sqlite::Connection& conn) -> Result<std::vector<ProductLogo>> {
    auto inserted = conn.execute(
        "INSERT INTO product_logos (id, name, keywords_json, local_asset_path, is_builtin, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?5)",
        id, stored_name, keywords_json, path, now);
    if (!inserted) {
      file.discard();  // nothing names the file: remove it while still holding the lock
      return fail(std::move(inserted.error()));
    }
    // Must come before the list is read: if that query fails, the row is already there and its
    // file has to stay.
    file.keep();
    return query_product_logos(conn);
  });
}

// Runs in three stages: the new image is written without the lock, the row is checked and changed
// under it, and the old image is removed at the end. Each failure under the lock discards the new
// file, so until the UPDATE succeeds the logo keeps its old row and image.
Result<std::vector<ProductLogo>> WorkspaceStore::update_product_logo(
    std::string_view logo_id, std::string_view name, const std::vector<std::string>& keywords,
    std::optional<std::span<const std::uint8_t>> new_image) {
  const std::string stored_name = logo_name_from(name);
  if (stored_name.empty()) return fail(AppError::validation(std::string(kLogoNameEmpty)));
  const std::string keywords_json = to_json_text(normalize_logo_keywords(stored_name, keywords));

  // A new image is checked and written before the lock is taken; the guard
  // removes it again unless the row ends up naming it.
  std::optional<WrittenFile> file;
  if (new_image) {
    // Tested only when a file is to be written, since only then does the id go into a file name.
    // The answer is the same as for an id without a row.
    if (!is_file_safe_id(logo_id)) return fail(AppError::not_found(std::string(kLogoNotFoundForUpdate)));
    STORE_TRY(image, validate_image_bytes(*new_image));
    // The fresh random part gives the new image a name of its own, so writing it does not
    // overwrite the current one, which must survive if a later step fails.
    STORE_TRY(written, write_managed_image(logos_dir(), std::string(logo_id) + "_" + uuid_v4_hex(), image, *new_image));
    file.emplace(std::move(written));
  }

  // Filled only after the UPDATE has succeeded, so a failure on the way never leads to the old
  // image being removed.
  std::optional<std::string> old_file_to_remove;
  STORE_CHECK(with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_TRY(stmt, prepare_bound(conn, "SELECT local_asset_path FROM product_logos WHERE id = ?1", logo_id));
    STORE_TRY(old_path, first_row(stmt, [](const sqlite::Statement& row) { return row.text(0); }));
    if (!old_path) {
      if (file) file->discard();
      return fail(AppError::not_found(std::string(kLogoNotFoundForUpdate)));
    }

    // Decide about the old image before anything changes, in this same hold of
    // the lock: when the check fails, the row stays as it was and both files
    // stay where they are.
    bool remove_old = false;
    // Without a new image the row keeps its path, so there is nothing to remove. A builtin path is
    // left alone whatever else refers to it.
    if (file && !is_builtin_stored_path(*old_path)) {
      auto referenced = is_asset_path_referenced(conn, *old_path);
      if (!referenced) {
        file->discard();
        return fail(std::move(referenced.error()));
      }
      remove_old = !*referenced;
    }

    const std::int64_t now = unix_now_secs();
    // Without a new image the statement does not mention `local_asset_path`, so the stored path
    // stays as it is.
    auto updated =
        file ? conn.execute(
                   "UPDATE product_logos SET name = ?1, keywords_json = ?2, local_asset_path = ?3, "
                   "updated_at = ?4 WHERE id = ?5",
                   stored_name, keywords_json, file->stored_text(), now, logo_id)
             : conn.execute("UPDATE product_logos SET name = ?1, keywords_json = ?2, updated_at = ?3 WHERE id = ?4",
                            stored_name, keywords_json, now, logo_id);
    if (!updated) {
      if (file) file->discard();
      return fail(std::move(updated.error()));
    }
    // From here on the row names the new file, so the guard must no longer remove it.
    if (file) file->keep();
    if (remove_old) old_file_to_remove = std::move(*old_path);
    return {};
  }));
  // The outcome of the removal is not looked at: the logo has already been updated, and a leftover
  // file does not turn that into an error.
  if (old_file_to_remove) remove_file_quietly(*old_file_to_remove);
  return list_product_logos();
}

// Deletes the row, and for a builtin logo records its id, in one transaction; the image file goes
// last, outside it.
Result<std::vector<ProductLogo>> WorkspaceStore::delete_product_logo(std::string_view logo_id) {
  std::optional<std::string> file_to_remove;
  STORE_CHECK(with_conn([&](sqlite::Connection& conn) -> Status {
    // Covers the read, the DELETE, the tombstone and the reference check. An error in any of them
    // returns before the commit, so a builtin logo is not deleted without its tombstone. Deferred
    // means that SQLite takes its database locks only when the first statement needs them.
    STORE_TRY(tx, sqlite::Transaction::begin(conn, sqlite::TxKind::Deferred));
    const std::int64_t now = unix_now_secs();
    struct Row {
      std::string path;
      bool is_builtin = false;
    };
    STORE_TRY(stmt,
              prepare_bound(conn, "SELECT local_asset_path, is_builtin FROM product_logos WHERE id = ?1", logo_id));
    // The path and the builtin flag are copied out here because both are needed after the row is
    // gone.
    STORE_TRY(row, first_row(stmt, [](const sqlite::Statement& r) -> Result<Row> {
                STORE_TRY(path, r.text(0));
                STORE_TRY(builtin, r.int64(1));
                return Row{std::move(path), builtin != 0};
              }));
    if (!row) return fail(AppError::not_found(std::string(kLogoNotFoundForDelete)));
    STORE_CHECK(conn.execute("DELETE FROM product_logos WHERE id = ?1", logo_id));
    if (row->is_builtin) {
      STORE_CHECK(conn.execute("INSERT OR IGNORE INTO deleted_builtin_logos (logo_id, deleted_at) VALUES (?1, ?2)",
                               logo_id, now));
    }
    // Goes by the path and not by the builtin flag. As the check runs after the DELETE on the same
    // connection, the deleted row itself can no longer count as a reference.
    if (!is_builtin_stored_path(row->path)) {
      STORE_TRY(referenced, is_asset_path_referenced(conn, row->path));
      if (!referenced) file_to_remove = row->path;
    }
    // A failed commit is returned through the surrounding STORE_CHECK, so the function ends before
    // any file is touched.
    return tx.commit();
  }));
  // Removing a file cannot be rolled back, so it waits until the commit has succeeded.
  if (file_to_remove) remove_file_quietly(*file_to_remove);
  return list_product_logos();
}

}  // namespace vantoro
