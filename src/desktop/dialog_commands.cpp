/*
 * Turns what the user picks in a dialog into a store change and answers the data that results. The
 * import commands share one path: pick_many or pick_one yields local paths, read_import_image_file
 * loads the bytes, and the store takes them; the persona command instead probes the file and
 * passes its path on. Results nest two levels: the outer Result carries a failure, the inner
 * optional is empty when nothing usable was chosen, so a caller tests them in that order. The
 * template and logo imports fetch their list after the last file, so it includes every file of the
 * pick.
 */
#include "desktop/dialog_commands.hpp"

#include "desktop/cover_out.hpp"
#include "desktop/file_reads.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/files/managed_files.hpp"

namespace vantoro {

namespace fs = std::filesystem;

namespace {

using Picked = std::optional<std::vector<shell::ChosenEntry>>;

// The local paths of a several-file pick, in order; none when cancelled.
Result<std::optional<std::vector<fs::path>>> pick_many(shell::FileDialogs& dialogs, std::string_view filter) {
  auto picked = dialogs.pick_files(image_filter(filter), true);
  if (!picked) return fail(std::move(picked.error()));
  // None is a different answer from an empty list, which means that entries were picked but not
  // one had a local path. The callers turn both into none, the empty list by way of their
  // `imported` flag.
  if (!*picked) return std::optional<std::vector<fs::path>>{};
  std::vector<fs::path> paths;
  for (auto& entry : **picked) {
    if (entry.local_path) paths.push_back(std::move(*entry.local_path));
  }
  return std::optional<std::vector<fs::path>>(std::move(paths));
}

// The one local path of a one-file pick; none when cancelled or not local.
Result<std::optional<fs::path>> pick_one(shell::FileDialogs& dialogs, std::string_view filter) {
  auto picked = dialogs.pick_files(image_filter(filter), false);
  if (!picked) return fail(std::move(picked.error()));
  // The order of these tests matters: front() is reached only once the pick is known to exist and
  // to hold an entry.
  if (!*picked || (*picked)->empty() || !(*picked)->front().local_path) return std::optional<fs::path>{};
  return std::optional<fs::path>(std::move(*(*picked)->front().local_path));
}

}  // namespace

shell::FileTypeFilter image_filter(std::string_view name) {
  return shell::FileTypeFilter{std::string(name), {"png", "jpg", "jpeg", "webp"}};
}

// Drops the last extension alone, so "a.b.png" gives "a.b", while a file called just ".png" keeps
// ".png" as its stem. File names may be arbitrary bytes, hence the UTF-8 test before the stem can
// become a title.
std::string picked_file_stem(const fs::path& path, std::string_view fallback) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::string(fallback);
  return stem;
}

Result<std::optional<TemplateLibrary>> pick_and_import_templates(WorkspaceStore& store, shell::FileDialogs& dialogs,
                                                                 const std::string& group_id) {
  auto paths = pick_many(dialogs, kTemplateFilterName);
  if (!paths) return fail(std::move(paths.error()));
  if (!*paths) return std::optional<TemplateLibrary>{};
  // Stays false when the pick held no local file; the command then answers none instead of
  // reloading an unchanged library.
  bool imported = false;
  for (const auto& path : **paths) {
    auto bytes = read_import_image_file(path);
    if (!bytes) return fail(std::move(bytes.error()));
    auto item =
        store.import_custom_template_bytes(group_id, picked_file_stem(path, kPickedTemplateFallbackTitle), *bytes);
    if (!item) return fail(std::move(item.error()));
    imported = true;
  }
  if (!imported) return std::optional<TemplateLibrary>{};
  auto library = store.load_template_library();
  if (!library) return fail(std::move(library.error()));
  return std::optional<TemplateLibrary>(std::move(*library));
}

Result<std::optional<std::vector<ProductLogo>>> pick_and_add_product_logo(
    WorkspaceStore& store, shell::FileDialogs& dialogs, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& keywords) {
  // A name made of blanks counts as no name, so the first logo falls back to its file name.
  std::optional<std::string> given_name;
  if (name) {
    std::string trimmed = trim(*name);
    if (!trimmed.empty()) given_name = std::move(trimmed);
  }
  // Absent and empty keywords become the same case here, so one empty() test below covers both.
  const std::vector<std::string> given_keywords = keywords.value_or(std::vector<std::string>{});

  auto paths = pick_many(dialogs, kLogoFilterName);
  if (!paths) return fail(std::move(paths.error()));
  if (!*paths) return std::optional<std::vector<ProductLogo>>{};
  bool imported = false;
  // Marks the first local file, since pick_many has already dropped the other entries. With the
  // name " Lamp ", no keywords and the picks a.png and b.png, the first goes to the store as
  // "Lamp" with the keyword "Lamp", the second as "b" with the keyword "b".
  bool first = true;
  for (const auto& path : **paths) {
    auto bytes = read_import_image_file(path);
    if (!bytes) return fail(std::move(bytes.error()));
    const std::string own_name = picked_file_stem(path, kPickedLogoFallbackName);
    std::string logo_name = own_name;
    std::vector<std::string> logo_keywords{own_name};
    if (first) {
      if (given_name) logo_name = *given_name;
      // Has to follow the choice of name: the default keyword is the final name, not the file's
      // own.
      logo_keywords = given_keywords.empty() ? std::vector<std::string>{logo_name} : given_keywords;
    }
    first = false;
    auto added = store.import_product_logo_bytes(logo_name, logo_keywords, *bytes);
    if (!added) return fail(std::move(added.error()));
    imported = true;
  }
  if (!imported) return std::optional<std::vector<ProductLogo>>{};
  auto logos = store.list_product_logos();
  if (!logos) return fail(std::move(logos.error()));
  return std::optional<std::vector<ProductLogo>>(std::move(*logos));
}

// The file is read before the store is called, so an unreadable pick leaves the logo as it was.
// The update itself answers the list, which is why no separate reload follows.
Result<std::optional<std::vector<ProductLogo>>> pick_and_replace_product_logo_image(
    WorkspaceStore& store, shell::FileDialogs& dialogs, const std::string& logo_id, const std::string& name,
    const std::vector<std::string>& keywords) {
  auto path = pick_one(dialogs, kLogoFilterName);
  if (!path) return fail(std::move(path.error()));
  if (!*path) return std::optional<std::vector<ProductLogo>>{};
  auto bytes = read_import_image_file(**path);
  if (!bytes) return fail(std::move(bytes.error()));
  // The span borrows `bytes`, which must stay alive until the call returns.
  auto logos = store.update_product_logo(logo_id, name, keywords, std::span<const std::uint8_t>(*bytes));
  if (!logos) return fail(std::move(logos.error()));
  return std::optional<std::vector<ProductLogo>>(std::move(*logos));
}

Result<std::optional<Persona>> pick_and_add_persona(WorkspaceStore& store, shell::FileDialogs& dialogs,
                                                    bool make_default) {
  auto path = pick_one(dialogs, kPersonaFilterName);
  if (!path) return fail(std::move(path.error()));
  if (!*path) return std::optional<Persona>{};
  // The store reads the file itself; only a regular file is handed to it.
  auto probe = read_regular_file(**path, 0);
  // With a limit of 0 the probe opens the file and checks its type but reads no content, so an
  // empty regular file passes here. Failures are mapped to the same errors as in
  // read_import_image_file, which keeps this command's messages in line with the other imports.
  if (!probe) {
    if (probe.error().not_regular) return fail(AppError::validation(std::string(kImageEmptyOrDamagedMessage)));
    return fail(app_error_from_io_error(probe.error().error));
  }
  auto persona = store.add_persona_from_path(**path, std::nullopt, make_default);
  if (!persona) return fail(std::move(persona.error()));
  return std::optional<Persona>(std::move(*persona));
}

Result<std::optional<std::string>> pick_and_import_image(WorkspaceStore& store, shell::FileDialogs& dialogs) {
  auto path = pick_one(dialogs, kImageFilterName);
  if (!path) return fail(std::move(path.error()));
  if (!*path) return std::optional<std::string>{};
  auto bytes = read_import_image_file(**path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto stored = store.save_upload_image(*bytes);
  if (!stored) return fail(std::move(stored.error()));
  return std::optional<std::string>(std::move(*stored));
}

Result<std::optional<std::string>> export_cover(WorkspaceStore& store, shell::FileDialogs& dialogs,
                                                const std::string& src_path, const std::string& suggested_name) {
  // A source that does not resolve is reported before the user has gone to the trouble of choosing
  // a target.
  auto source = store.resolve_asset_path(src_path, store.builtin_dir());
  if (!source) return fail(std::move(source.error()));
  auto chosen = dialogs.save_file(shell::FileTypeFilter{std::string(kExportFilterName), {"png"}}, suggested_name);
  if (!chosen) return fail(std::move(chosen.error()));
  // The copy needs a filesystem path, so a target without one ends like a cancel.
  if (!*chosen || !(*chosen)->local_path) return std::optional<std::string>{};
  auto saved = copy_cover_original_to(*source, *(*chosen)->local_path);
  if (!saved) return fail(std::move(saved.error()));
  return std::optional<std::string>(std::move(*saved));
}

Result<std::optional<std::string>> pick_export_directory(shell::FileDialogs& dialogs) {
  auto chosen = dialogs.pick_folder();
  if (!chosen) return fail(std::move(chosen.error()));
  if (!*chosen || !(*chosen)->local_path) return std::optional<std::string>{};
  return std::optional<std::string>(stored_path_text(*(*chosen)->local_path));
}

}  // namespace vantoro
