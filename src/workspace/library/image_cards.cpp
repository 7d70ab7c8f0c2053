// Canvas image cards (a free image on a project's canvas, its file in
// `uploads`) and the two promotions that turn a finished result card or an
// image card into the reference image of a new generator card.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "model/generator_card_params.hpp"
#include "model/settings.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/core/layout.hpp"
#include "workspace/core/store.hpp"
#include "workspace/core/store_detail.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/files/managed_files.hpp"
#include "workspace/ledger/ledger.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {

using store_detail::first_row;
using store_detail::prepare_bound;

namespace {

// Gap between a source card (280 wide) and the generator card made from it.
constexpr double kPromotionGap = 84.0;
// The workflow given to a card made from a result; the next constant is the one for a card made
// from an image.
constexpr std::string_view kRetitleWorkflowId = "cover_retitle_rebg_v1";
constexpr std::string_view kRecreateWorkflowId = "viral_cover_recreate_v1";

// Whether the file system can give the metadata of the file at a stored path
// (following links).
bool stored_file_exists(std::string_view stored_path) {
  // The error code overload reports a failure instead of throwing. A path that cannot be examined,
  // for instance for lack of permission, therefore counts as absent, while a directory would count
  // as present.
  std::error_code ec;
  const auto status = std::filesystem::status(path_from_stored_text(stored_path), ec);
  return !ec && std::filesystem::exists(status);
}

// -5 gives 0, 1280 stays 1280 and 4294967298 (2^32 + 2) gives 2.
std::uint32_t pixel_size_from_column(std::int64_t value) {
  return value < 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xffffffffu);
}

}  // namespace

// Reads by column number, so a change of kSelectCanvasImageCardSql must be matched here. The
// single reads are not checked one by one; success or failure comes out of `finish` at the end.
Result<CanvasImageCard> map_canvas_image_card_row(const sqlite::Statement& stmt) {
  sqlite::RowReader row(stmt);
  CanvasImageCard card;
  card.id = row.text(0);
  card.project_id = row.text(1);
  card.title = row.text(2);
  card.aspect_ratio = row.text(3);
  card.natural_width = pixel_size_from_column(row.int64(4));
  card.natural_height = pixel_size_from_column(row.int64(5));
  card.local_file_path = row.text(6);
  card.pos_x = row.real(7);
  card.pos_y = row.real(8);
  card.created_at = row.int64(9);
  card.updated_at = row.int64(10);
  return row.finish(std::move(card));
}

// Checks and writes the file first, then chooses a position and inserts the row in one hold of the
// lock. That way no other call through the store can add a card between reading the occupied
// rectangles and inserting this one.
Result<CanvasImageCard> WorkspaceStore::create_canvas_image_card(std::string_view project_id, std::string_view title,
                                                                 std::optional<double> requested_x,
                                                                 std::optional<double> requested_y,
                                                                 std::span<const std::uint8_t> bytes) {
  // Comes before anything is written, so rejected bytes leave no file behind. The size it finds
  // also gives the stored aspect ratio.
  STORE_TRY(image, validate_image_bytes(bytes));
  CanvasImageCard card;
  card.project_id = std::string(project_id);
  card.aspect_ratio = std::string(nearest_aspect_ratio(image.width, image.height));
  card.natural_width = image.width;
  card.natural_height = image.height;
  // Trimmed before it is cut, so leading blanks do not use up the 40 characters. A title of blanks
  // only becomes empty and takes the default below.
  card.title = cut_chars(trim_view(title), kImageCardTitleMaxChars);
  if (card.title.empty()) card.title = std::string(kImageCardDefaultTitle);

  // The file is written before the lock is taken. Should the card row not be
  // inserted, the guard removes the file again: nothing would ever name it.
  STORE_TRY(file, write_managed_image(uploads_dir(), "img_" + uuid_v4_hex(), image, bytes));
  card.local_file_path = file.stored_text();

  STORE_CHECK(with_conn([&](sqlite::Connection& conn) -> Status {
    STORE_TRY(occupied, collect_occupied_rects(conn, card.project_id));
    // Both coordinates are needed: with only one given, it is ignored and the card goes to the
    // default place.
    if (requested_x && requested_y) {
      const CanvasRect rect{*requested_x, *requested_y, kImageCardWidth,
                            estimate_card_height(card.natural_width, card.natural_height, card.aspect_ratio)};
      card.pos_x = *requested_x;
      // The requested x is kept as it is; only y gives way to the cards already there.
      card.pos_y = resolve_collisions(occupied, {rect});
    } else {
      card.pos_x = kDefaultPlacementX;
      card.pos_y = default_placement_y(occupied);
    }
    card.id = new_id("imgcard_");
    // One clock reading serves both columns of the card, bound once as ?10 and used twice, and the
    // project's `updated_at` further down.
    card.created_at = card.updated_at = unix_now_secs();
    STORE_CHECK(conn.execute(
        "INSERT INTO canvas_image_cards (id, project_id, title, aspect_ratio, natural_width, natural_height, "
        "local_file_path, pos_x, pos_y, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)",
        card.id, card.project_id, card.title, card.aspect_ratio, card.natural_width, card.natural_height,
        card.local_file_path, card.pos_x, card.pos_y, card.created_at));
    // The row names the file from here on, whatever follows.
    file.keep();
    STORE_CHECK(conn.execute("UPDATE projects SET seeded_initial_card = 1, updated_at = ?1 WHERE id = ?2",
                             card.created_at, card.project_id));
    return {};
  }));
  return card;
}

// An id without a row is not a failure of the query: `first_row` gives an empty optional, which
// becomes the not-found answer here.
Result<CanvasImageCard> WorkspaceStore::get_canvas_image_card(std::string_view image_card_id) const {
  return with_conn([&](sqlite::Connection& conn) -> Result<CanvasImageCard> {
    STORE_TRY(stmt, prepare_bound(conn, std::string(kSelectCanvasImageCardSql) + "WHERE id = ?1", image_card_id));
    STORE_TRY(card, first_row(stmt, map_canvas_image_card_row));
    if (!card) return fail(AppError::not_found(std::string(kImageCardNotFound)));
    return std::move(*card);
  });
}

Status WorkspaceStore::delete_canvas_image_card(std::string_view image_card_id) {
  // The file stays: a generator card may still use it as its reference.
  auto deleted = with_conn([&](sqlite::Connection& conn) {
    // An id that matches no row is no error: the DELETE then simply removes nothing, and the
    // caller gets success.
    return conn.execute("DELETE FROM canvas_image_cards WHERE id = ?1", image_card_id);
  });
  if (!deleted) return fail(std::move(deleted.error()));
  return {};
}

// Builds the new card from the parameters stored with the job that made the result, not from the
// defaults, and then replaces what must differ. The path and the file are checked first, so a
// result that cannot serve as a reference is refused before its batch and job are read.
Result<GeneratorCard> WorkspaceStore::promote_result_card(std::string_view result_card_id) {
  STORE_TRY(card, get_result_card(result_card_id));
  if (!card.local_file_path) return fail(AppError::validation(std::string(kPromoteNeedsLocalFile)));
  if (!stored_file_exists(*card.local_file_path)) {
    return fail(AppError::not_found(std::string(kPromoteResultFileGone)));
  }

  struct Source {
    double right_most_x = 0.0;
    GeneratorCardParams params;
  };
  // Both reads happen in one hold of the lock, which ends before `create_generator_card` is called
  // below.
  STORE_TRY(source, with_conn([&](sqlite::Connection& conn) -> Result<Source> {
              Source out;
              // An aggregate query gives one row even when nothing matches, with MAX being NULL;
              // COALESCE then puts the card's own x in its place. The `value_or` below covers the
              // case of no row at all.
              STORE_TRY(stmt,
                        prepare_bound(conn, "SELECT COALESCE(MAX(pos_x), ?2) FROM result_cards WHERE batch_id = ?1",
                                      card.batch_id, card.pos_x));
              STORE_TRY(x, first_row(stmt, [](const sqlite::Statement& row) { return row.real(0); }));
              out.right_most_x = x.value_or(card.pos_x);
              STORE_TRY(job, read_generation_job(conn, card.job_id));
              if (!job) return fail(AppError::not_found(std::string(kPromoteJobMissing)));
              out.params = std::move(job->params_snapshot);
              return out;
            }));

  // The lines below replace the reference image, its title, the ratios and the two effect
  // settings; the other parameters stay as in the job's snapshot.
  GeneratorCardParams params = std::move(source.params);
  params.ref_image_source = *card.local_file_path;
  params.ref_template_title = std::string(kPromotedFromResultTitle);
  // One ratio only, that of the promoted card, even if the job was run for several.
  params.aspect_ratios = {card.aspect_ratio};
  params.subject_pop_fx = default_subject_pop_fx();
  params.replace_bg_enabled = false;
  // Placed to the right of the whole batch, not just of this card, so it does not ask for a place
  // over the result's siblings. With cards 280 wide and a largest x of 1000 it asks for x 1364, at
  // the y of the promoted card. The last argument records the source, which the auto-arrange uses
  // to find the card's place.
  return create_generator_card(card.project_id, std::string(kRetitleWorkflowId),
                               source.right_most_x + kResultCardWidth + kPromotionGap, card.pos_y, std::move(params),
                               card.id);
}

// An image card has no job behind it, so the parameters start from the defaults, unlike those of a
// promoted result.
Result<GeneratorCard> WorkspaceStore::promote_image_card(std::string_view image_card_id) {
  STORE_TRY(image, get_canvas_image_card(image_card_id));
  if (!stored_file_exists(image.local_file_path)) {
    return fail(AppError::not_found(std::string(kPromoteImageFileGone)));
  }
  STORE_TRY(settings, load_app_settings());

  GeneratorCardParams params = default_generator_card_params();
  params.ref_image_source = image.local_file_path;
  params.ref_template_title = image.title;
  // The preferred ratios count only when the user has customized them and the list is not empty;
  // otherwise the card's own ratio is used, so the new card has at least one.
  if (settings.has_customized_ratios && !settings.preferred_ratios.empty()) {
    params.aspect_ratios = settings.preferred_ratios;
  } else {
    params.aspect_ratios = {image.aspect_ratio};
  }
  params.subject_pop_fx = default_subject_pop_fx();
  params.replace_bg_enabled = false;
  // An image at x 80 leads to a requested x of 444, the same distance that the auto-arrange keeps.
  // The image's id is recorded as the source in the same field that holds a result id for a
  // promoted result.
  return create_generator_card(image.project_id, std::string(kRecreateWorkflowId),
                               image.pos_x + kImageCardWidth + kPromotionGap, image.pos_y, std::move(params), image.id);
}

}  // namespace vantoro
