// Personas: saved portrait photos in the managed folder `personas`.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "model/generator_card_params.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/files/managed_files.hpp"

namespace vantoro {

namespace {

constexpr std::string_view kPersonaNotFoundMessage = "未找到该出镜人像";
constexpr std::string_view kPersonaFallbackLabel = "本人人像";

// Shared by the early check and the one inside the transaction in add_persona, so both report the
// limit in the same words.
AppError persona_limit_error() {
  return AppError::validation("常用出镜人像库最多保存 " + std::to_string(kMaxPersonas) +
                              " 张照片，请先删除不常用的照片");
}

// Reads the whole file. Stops one byte past the image size limit: a larger
// file is refused by the image check all the same, without holding it all in
// memory.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  // The pointer closes the file on every way out; it does not call fclose for a null handle, so a
  // failed open needs no special care.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail(app_error_from_errno(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[64 * 1024];
  // The size is tested only between chunks, so the buffer can pass the limit by up to 65536 bytes.
  // A file of exactly the limit is read once more, to find out whether it goes on.
  while (bytes.size() <= kMaxImageBytes) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    // A short read means either the end of the file or an error. Without the ferror test a broken
    // read would pass as a complete, shorter file.
    if (n < sizeof chunk) {
      if (std::ferror(file.get()) != 0) {
        // errno may still be 0 after a failed read; EIO then stands in, so the failure is not
        // reported as error 0.
        const int err = errno != 0 ? errno : EIO;
        return fail(app_error_from_errno(err));
      }
      break;
    }
  }
  return bytes;
}

Result<std::int64_t> count_personas(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT count(*) FROM personas");
  if (!st) return fail(std::move(st.error()));
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return 0;
  return st->int64(0);
}

// Whether some generator card's parameters name `path` as personaImagePath.
// Unreadable parameter texts are passed over; a non-text column fails.
Result<bool> persona_file_in_use(sqlite::Connection& conn, std::string_view path) {
  // Looks through the cards of all projects, because personas are shared between them.
  auto st = conn.prepare("SELECT params_json FROM generator_cards");
  if (!st) return fail(std::move(st.error()));
  while (true) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return false;
    auto text = st->text(0);
    if (!text) return fail(std::move(text.error()));
    auto params = generator_card_params_from_json_text(*text);
    // The comparison is exact, byte for byte. It works because create_generator_card copies a
    // persona's stored path unchanged into the card; parsing first means JSON escapes in the text
    // do not matter.
    if (params && params->persona_image_path && *params->persona_image_path == path) return true;
  }
}

}  // namespace

// Reads by position, so kPersonaColumns must name id, label, path, default flag and creation time
// in this order.
Result<Persona> map_persona_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  Persona p;
  p.id = row.text(0);
  p.label = row.text(1);
  p.local_file_path = row.text(2);
  p.is_default = row.flag(3);
  p.created_at = row.int64(4);
  return row.finish(std::move(p));
}

Result<std::vector<Persona>> WorkspaceStore::list_personas() {
  return with_conn([](sqlite::Connection& conn) -> Result<std::vector<Persona>> {
    // The default comes first, then the newest. Creation times are whole seconds, so rowid decides
    // between personas added within the same second.
    auto st = conn.prepare("SELECT " + std::string(kPersonaColumns) +
                           " FROM personas ORDER BY is_default DESC, created_at DESC, rowid DESC");
    if (!st) return fail(std::move(st.error()));
    std::vector<Persona> list;
    while (true) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) return list;
      auto p = map_persona_row(*st);
      if (!p) return fail(std::move(p.error()));
      list.push_back(std::move(*p));
    }
  });
}

Result<Persona> WorkspaceStore::add_persona(std::string_view label, std::span<const std::uint8_t> bytes,
                                            bool make_default) {
  // The limit first, then the image, then the file; nothing written on failure.
  auto current = list_personas();
  if (!current) return fail(std::move(current.error()));
  const std::size_t n = current->size();
  // This early check avoids writing an image that would be refused anyway; the count inside the
  // transaction has the last word.
  if (n >= kMaxPersonas) return fail(persona_limit_error());

  auto image = validate_image_bytes(bytes);
  if (!image) return fail(std::move(image.error()));

  Persona persona;
  persona.id = new_id("per_");
  // Written before the lock is taken; removed again unless the row commits.
  auto file = write_managed_image(personas_dir(), persona.id, *image, bytes);
  if (!file) return fail(std::move(file.error()));
  persona.local_file_path = file->stored_text();

  std::string trimmed = trim(label);
  // A label of nothing but blanks gets a number from the count: with two personas stored, the new
  // one becomes "出镜人像 3". After deletions such a number can occur twice.
  persona.label = trimmed.empty() ? "出镜人像 " + std::to_string(n + 1) : std::move(trimmed);
  // The first persona becomes the default whatever the caller asked for.
  persona.is_default = make_default || n == 0;
  persona.created_at = unix_now_secs();

  auto inserted = with_conn([&](sqlite::Connection& conn) -> Status {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    // Counted again inside the transaction: another addition may have run
    // since the list was read.
    auto count = count_personas(conn);
    if (!count) return fail(std::move(count.error()));
    if (*count >= static_cast<std::int64_t>(kMaxPersonas)) return fail(persona_limit_error());
    if (*count == 0) persona.is_default = true;  // the only persona is the default
    // The old default is cleared in the same transaction as the insert, so a failure brings it
    // back and a success leaves just the new one.
    if (persona.is_default) {
      if (auto r = conn.execute("UPDATE personas SET is_default = 0"); !r) return fail(std::move(r.error()));
    }
    auto r = conn.execute(
        "INSERT INTO personas (id, label, local_file_path, is_default, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        persona.id, persona.label, persona.local_file_path, persona.is_default, persona.created_at);
    if (!r) return fail(std::move(r.error()));
    return tx->commit();
  });
  if (!inserted) return fail(std::move(inserted.error()));  // `file` removes the written image
  // Called only once the commit has succeeded. Any earlier, a failed insert would leave an image
  // on disk that no row names.
  file->keep();
  return persona;
}

Result<Persona> WorkspaceStore::add_persona_from_path(const std::filesystem::path& path,
                                                      const std::optional<std::string>& label, bool make_default) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string chosen;
  // A given label is passed on even when empty, and add_persona then numbers it. The fallback
  // label is only for a missing label with an unusable file name.
  if (label) {
    chosen = *label;
  } else {
    // Only the last extension is dropped: "portrait.v2.png" gives "portrait.v2". A path that ends
    // in a slash has no file name and gives an empty stem.
    const std::string stem = path.has_filename() ? path.stem().string() : std::string();
    // File names on Linux can be any bytes, so a stem that is not valid UTF-8 is replaced rather
    // than stored as a label.
    chosen = (!stem.empty() && is_valid_utf8(stem)) ? stem : std::string(kPersonaFallbackLabel);
  }
  return add_persona(chosen, *bytes, make_default);
}

Result<std::vector<Persona>> WorkspaceStore::delete_persona(std::string_view persona_id) {
  // The file to remove after the commit, when no card names it.
  auto removal = with_conn([&](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    auto st = conn.prepare("SELECT local_file_path, is_default FROM personas WHERE id = ?1");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, persona_id); !b) return fail(std::move(b.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};  // no such persona: rolled back, no error
    auto path = st->text(0);
    if (!path) return fail(std::move(path.error()));
    auto was_default = st->int64(1);
    if (!was_default) return fail(std::move(was_default.error()));
    // Lets go of the select, which still stands on its row, before that row is deleted and the
    // transaction commits. The path and the flag have been read by now.
    st = sqlite::Statement();

    if (auto r = conn.execute("DELETE FROM personas WHERE id = ?1", persona_id); !r) return fail(std::move(r.error()));
    if (*was_default != 0) {
      // The default passes to the newest remaining persona, in the order the list uses. When none
      // remains, the subquery yields NULL, no row matches, and the update still succeeds.
      auto r = conn.execute(
          "UPDATE personas SET is_default = 1 WHERE id = "
          "(SELECT id FROM personas ORDER BY created_at DESC, rowid DESC LIMIT 1)");
      if (!r) return fail(std::move(r.error()));
    }
    // Asked before the commit, so a failure here also undoes the deletion.
    auto in_use = persona_file_in_use(conn, *path);
    if (!in_use) return fail(std::move(in_use.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    if (*in_use) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*path));
  });
  if (!removal) return fail(std::move(removal.error()));
  // The outer value is the success of the transaction, the inner one the path, if a file is to go.
  // Removing it before the commit could leave a row that names a missing file if the commit
  // failed.
  if (*removal) remove_file_quietly(**removal);  // after the lock is released
  return list_personas();
}

Result<std::vector<Persona>> WorkspaceStore::set_default_persona(std::string_view persona_id) {
  auto changed = with_conn([&](sqlite::Connection& conn) -> Status {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    // Clearing all flags first and then setting one leaves a single default, whatever was set
    // before.
    if (auto r = conn.execute("UPDATE personas SET is_default = 0"); !r) return fail(std::move(r.error()));
    auto r = conn.execute("UPDATE personas SET is_default = 1 WHERE id = ?1", persona_id);
    if (!r) return fail(std::move(r.error()));
    // An unknown id changes no row. Leaving before the commit discards the clearing above, so the
    // previous default stays.
    if (*r == 0) return fail(AppError::not_found(std::string(kPersonaNotFoundMessage)));
    return tx->commit();
  });
  if (!changed) return fail(std::move(changed.error()));
  return list_personas();
}

}  // namespace vantoro
