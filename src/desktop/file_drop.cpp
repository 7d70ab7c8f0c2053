/*
 * Translates native drags into page events and lets the page import just those files that a drop
 * has put on the allow-list. handle_native_drag builds the payload, and for a drop that step also
 * records the files in the DroppedPathSet before the event goes out. The page later sends path
 * texts back; check_dropped_path matches each against the set, then the file is read and handed to
 * the store. The set is shared between both sides and is touched under its mutex; once marked
 * poisoned, it takes no more paths and admits none.
 */
#include "desktop/file_drop.hpp"

#include "commands/app_state.hpp"
#include "commands/events.hpp"
#include "desktop/file_reads.hpp"
#include "model/json_writer.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "workspace/core/store.hpp"
#include "workspace/files/managed_files.hpp"

namespace vantoro {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a missing or unreadable path from throwing; such a path simply
// counts as not regular.
bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Resolving needs the file to exist, so a path that has vanished or cannot be followed gives none.
std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

bool is_supported_image_path(const fs::path& path) {
  const std::string ext = path.extension().string();  // ".png"; empty for ".png" alone
  // A name ending in a dot, such as "photo.", has the extension "." of size 1 and stops here. The
  // size test also guards the substr(1) below.
  if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
  const std::string lower = ascii_lower(std::string_view(ext).substr(1));
  return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "webp";
}

std::vector<std::string> paths_to_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(stored_path_text(p));
  return out;
}

// Judges by name alone, so a folder called "x.png" is listed while hovering and disappears from
// the list on the drop.
std::vector<std::string> filter_hovered_image_paths(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (is_supported_image_path(p)) out.push_back(stored_path_text(p));
  }
  return out;
}

std::vector<std::string> filter_dropped_image_paths(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (is_supported_image_path(p) && is_regular_file_following_links(p)) out.push_back(stored_path_text(p));
  }
  return out;
}

// The lock is held for the whole drop, so an import check sees either none or all of its files.
void record_dropped_paths(DroppedPathSet& set, const std::vector<fs::path>& paths) {
  std::lock_guard lock(set.mutex);
  if (set.poisoned) return;
  try {
    // Tested once, before this drop is added, so the limit is a threshold and the files of the
    // current drop are kept. A set of 2048 entries is not emptied; ten more files can bring it to
    // 2068, and the next drop then clears it.
    if (set.paths.size() > kDroppedPathLimit) set.paths.clear();
    for (const auto& p : paths) {
      if (!is_supported_image_path(p) || !is_regular_file_following_links(p)) continue;
      set.paths.insert(p);
      // Both forms are kept so that a file dropped through a link is found by the link's path and
      // by its target's.
      if (auto canonical = canonical_form(p)) set.paths.insert(std::move(*canonical));
    }
  } catch (...) {
    // Out of memory half-way: the set is no longer trusted.
    set.poisoned = true;
  }
}

// Admission does not use up the entry, so the same dropped file can be imported repeatedly until
// the set is emptied.
Result<fs::path> check_dropped_path(DroppedPathSet& set, std::string_view text) {
  const fs::path path(trim(text));
  if (!is_supported_image_path(path)) return fail(AppError::validation(std::string(kUnsupportedDroppedImageMessage)));
  // Resolved before the lock is taken, so a slow disk does not hold up other users of the set.
  // When this fails, only the path as given can still match.
  const std::optional<fs::path> canonical = canonical_form(path);
  std::lock_guard lock(set.mutex);
  if (set.poisoned) return fail(AppError::storage(std::string(kDroppedPathLockMessage)));
  const bool admitted = set.paths.contains(path) || (canonical && set.paths.contains(*canonical));
  if (!admitted) return fail(AppError::validation(std::string(kDroppedPathNotAdmittedMessage)));
  // Callers read the resolved file and also take its title from it: a link a.png to b.png is
  // imported under the title "b".
  return canonical ? *canonical : path;
}

std::string title_from_file_stem(const fs::path& path, std::string_view fallback) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::string(fallback);
  std::string trimmed = trim(stem);
  if (trimmed.empty()) return std::string(fallback);
  return trimmed;
}

NativeFileDropPayload native_file_drop_payload(const NativeDrag& drag, std::optional<double> scale,
                                               DroppedPathSet* set) {
  // The comparison is false for zero, negative and NaN scales, so none of them reaches the
  // division. At scale 1.5 a physical x of 300 becomes 200.
  const double factor = scale && *scale > 0 ? *scale : 1.0;
  NativeFileDropPayload payload;
  payload.client_x = drag.physical_x / factor;
  payload.client_y = drag.physical_y / factor;
  switch (drag.phase) {
    case NativeDragPhase::Enter:
      payload.kind = "enter";
      payload.paths = paths_to_strings(drag.paths);
      payload.image_paths = filter_hovered_image_paths(drag.paths);
      break;
    case NativeDragPhase::Over:
      payload.kind = "over";
      break;
    case NativeDragPhase::Drop:
      payload.kind = "drop";
      // Without a set the payload is still complete, but nothing from this drop becomes importable
      // through it.
      if (set) record_dropped_paths(*set, drag.paths);
      payload.paths = paths_to_strings(drag.paths);
      payload.image_paths = filter_dropped_image_paths(drag.paths);
      break;
    case NativeDragPhase::Leave:
      payload.kind = "leave";
      payload.client_x = -1;
      payload.client_y = -1;
      break;
  }
  return payload;
}

void handle_native_drag(const NativeDrag& drag, std::optional<double> scale, AppState* state,
                        const EventEmitter& emit) {
  // Recording happens inside this call, so it takes place even when `emit` is empty.
  NativeFileDropPayload payload = native_file_drop_payload(drag, scale, state ? &state->dropped_paths : nullptr);
  if (emit) emit(kNativeFileDropEvent, to_json_text(payload));
}

Result<TemplateLibrary> import_dropped_templates_from_paths(WorkspaceStore& store, DroppedPathSet& set,
                                                            const std::string& group_id,
                                                            const std::vector<std::string>& paths) {
  if (paths.empty()) return fail(AppError::validation(std::string(kNoDroppedTemplatesMessage)));
  // Each path is checked, read and stored before the next is looked at, so a refused third path
  // leaves the first two templates in the store.
  for (const auto& text : paths) {
    auto admitted = check_dropped_path(set, text);
    if (!admitted) return fail(std::move(admitted.error()));
    auto bytes = read_import_image_file(*admitted);
    if (!bytes) return fail(std::move(bytes.error()));
    auto item = store.import_custom_template_bytes(
        group_id, title_from_file_stem(*admitted, kDroppedTemplateFallbackTitle), *bytes);
    if (!item) return fail(std::move(item.error()));
  }
  return store.load_template_library();
}

Result<std::vector<CanvasImageCard>> create_canvas_image_cards_from_paths(WorkspaceStore& store, DroppedPathSet& set,
                                                                          const std::string& project_id,
                                                                          const std::vector<std::string>& paths,
                                                                          std::optional<double> start_x,
                                                                          std::optional<double> start_y) {
  if (paths.empty()) return fail(AppError::validation(std::string(kNoDroppedImagesMessage)));
  std::vector<CanvasImageCard> cards;
  // On a failure the caller gets the error alone, although the cards created so far remain in the
  // store.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto admitted = check_dropped_path(set, paths[i]);
    if (!admitted) return fail(std::move(admitted.error()));
    auto bytes = read_import_image_file(*admitted);
    if (!bytes) return fail(std::move(bytes.error()));
    std::optional<double> x;
    // With start_x 100 three cards land at 100, 412 and 724. Without it every card is passed no x,
    // and start_y is the same for the whole row.
    if (start_x) x = *start_x + kDroppedImageCardStep * static_cast<double>(i);
    auto card = store.create_canvas_image_card(
        project_id, title_from_file_stem(*admitted, kDroppedImageCardFallbackTitle), x, start_y, *bytes);
    if (!card) return fail(std::move(card.error()));
    cards.push_back(std::move(*card));
  }
  return cards;
}

// Needs no test for empty input: an empty text has no extension and is refused as unsupported.
Result<ImportedAdHocImage> import_dropped_ad_hoc_image_from_path(WorkspaceStore& store, DroppedPathSet& set,
                                                                 const std::string& path) {
  auto admitted = check_dropped_path(set, path);
  if (!admitted) return fail(std::move(admitted.error()));
  auto bytes = read_import_image_file(*admitted);
  if (!bytes) return fail(std::move(bytes.error()));
  auto stored = store.save_upload_image(*bytes);
  if (!stored) return fail(std::move(stored.error()));
  return ImportedAdHocImage{std::move(*stored), title_from_file_stem(*admitted, kDroppedAdHocFallbackTitle)};
}

}  // namespace vantoro
