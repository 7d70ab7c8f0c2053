// Auto-arrange of one project's canvas.
#include "workspace/library/auto_arrange.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "workspace/core/layout.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

namespace {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Passes no pixel size, so the aspect ratio is all that tells one result card's estimate from
// another's.
double result_height(const ResultCard& card) { return estimate_card_height(0, 0, card.aspect_ratio); }

double image_height(const CanvasImageCard& card) {
  return estimate_card_height(card.natural_width, card.natural_height, card.aspect_ratio);
}

}  // namespace

// Places everything in one pass from top to bottom: `running_y` is the first free y below what has
// been laid out, and each section moves it on. The sets and maps hold views and pointers into
// `bundle`, so nothing may change its cards while this runs.
std::vector<NodePositionPatch> auto_arrange_patches(const ProjectBundle& bundle) {
  std::vector<NodePositionPatch> patches;
  patches.reserve(bundle.image_cards.size() + bundle.generator_cards.size() + bundle.result_cards.size());

  // Holds ids of image cards and result cards alike, as a generator card can be made from either.
  // The image loops look up image ids only, so the result ids in it have no effect there.
  std::unordered_set<std::string_view> sources;
  for (const GeneratorCard& g : bundle.generator_cards) {
    if (g.source_result_card_id) sources.insert(*g.source_result_card_id);
  }

  // Results of each generator card, in load order.
  std::unordered_map<std::string_view, std::vector<const ResultCard*>> results_of;
  // Per result id, its batch id; per batch id, the largest stored x.
  std::unordered_map<std::string_view, std::string_view> batch_of_result;
  std::unordered_map<std::string_view, double> right_most_x_of_batch;
  for (const ResultCard& r : bundle.result_cards) {
    results_of[r.generator_card_id].push_back(&r);
    batch_of_result.emplace(r.id, r.batch_id);
    // The first result of a batch sets the value, later ones can only raise it: stored x of 900,
    // 1212 and 600 give 1212. These are the positions from before this layout, not the ones
    // patched below.
    auto [it, inserted] = right_most_x_of_batch.emplace(r.batch_id, r.pos_x);
    if (!inserted) it->second = std::max(it->second, r.pos_x);
  }

  std::unordered_map<std::string_view, Point> placed_images;
  double running_y = kArrangeTop;

  // Source images: one column.
  for (const CanvasImageCard& image : bundle.image_cards) {
    if (!sources.contains(image.id)) continue;
    // Remembered so that the generator cards, placed later, can line up with their source image.
    placed_images[image.id] = Point{kArrangeLeft, running_y};
    patches.push_back({image.id, "image", kArrangeLeft, running_y});
    running_y += image_height(image) + kArrangeBlockGap;
  }

  // Other images: rows of up to four.
  std::size_t in_row = 0;
  double row_tallest = 0.0;
  for (const CanvasImageCard& image : bundle.image_cards) {
    if (sources.contains(image.id)) continue;
    // The first image of a row stands at x 80, the second at 392, the fourth at 1016.
    const double x = kArrangeLeft + kArrangeColumnStep * static_cast<double>(in_row);
    placed_images[image.id] = Point{x, running_y};
    patches.push_back({image.id, "image", x, running_y});
    row_tallest = std::max(row_tallest, image_height(image));
    // A full row ends here: the next one starts below the tallest image of this row, not below the
    // last one.
    if (++in_row == kArrangeImagesPerRow) {
      running_y += row_tallest + kArrangeBlockGap;
      in_row = 0;
      row_tallest = 0.0;
    }
  }
  // A last row with fewer than four images has not moved `running_y` yet. After a full row, or
  // with no such images, `in_row` is 0 and no second gap is added.
  if (in_row != 0) running_y += row_tallest + kArrangeBlockGap;

  // Generator cards: one block each.
  for (const GeneratorCard& g : bundle.generator_cards) {
    // This default stays for a card without a source, and for one whose source id is neither an
    // image nor a result of the bundle.
    Point at{kArrangeLeft, running_y};
    if (g.source_result_card_id) {
      const std::string_view source = *g.source_result_card_id;
      // Beside an image both coordinates come from the image: one at (80, 80) puts its generator
      // card at (444, 80), level with it and possibly far above `running_y`.
      if (auto image = placed_images.find(source); image != placed_images.end()) {
        at = Point{image->second.x + kArrangeBesideSourceOffset, image->second.y};
      } else if (auto result = batch_of_result.find(source); result != batch_of_result.end()) {
        // Beside a result only x comes from the source; y is still the next free one. With a
        // largest stored x of 1000 in the batch, the card goes to x 1364. `at` finds its key
        // because the first loop filled both maps from the same results.
        at = Point{right_most_x_of_batch.at(result->second) + kArrangeBesideSourceOffset, running_y};
      }
    }
    patches.push_back({g.id, "generator", at.x, at.y});
    double bottom = at.y + generator_card_height(g.workflow_id);

    if (auto own = results_of.find(g.id); own != results_of.end()) {
      // Batches in order of first appearance, each with the index of its first
      // result, then stably sorted by that index.
      std::vector<std::pair<std::string_view, std::int64_t>> batches;
      for (const ResultCard* r : own->second) {
        const bool seen =
            std::any_of(batches.begin(), batches.end(), [&](const auto& b) { return b.first == r->batch_id; });
        // The first loaded result of a batch decides its index; a different index on a later
        // result of that batch is not looked at.
        if (!seen) batches.emplace_back(r->batch_id, r->batch_index);
      }
      // Stable, so batches with equal indexes keep the order in which they were loaded.
      std::stable_sort(batches.begin(), batches.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });

      double row_y = at.y;
      for (const auto& [batch_id, index] : batches) {
        double tallest = 0.0;
        std::size_t column = 0;
        for (const ResultCard* r : own->second) {
          if (r->batch_id != batch_id) continue;
          // For a generator card at x 80 the results stand at 556, 868, 1180 and so on. The
          // columns do not wrap, however many results a batch has.
          const double x = at.x + kArrangeFirstResultOffset + kArrangeColumnStep * static_cast<double>(column++);
          patches.push_back({r->id, "result", x, row_y});
          tallest = std::max(tallest, result_height(*r));
        }
        // Taken before the row gap is added, so that the gap after the last batch does not widen
        // the gap between blocks. A row at y 80 that is 400 tall gives a bottom of 480, and the
        // next row starts at 528.
        bottom = std::max(bottom, row_y + tallest);
        row_y += tallest + kArrangeBatchRowGap;
      }
    }
    // The maximum matters for a card placed beside an image higher up: its block may end above
    // `running_y`, which must not move back over nodes already laid out.
    running_y = std::max(running_y, bottom + kArrangeBlockGap);
  }
  return patches;
}

// A failure of any of the three steps is returned as it is. The answer is a fresh load, so it
// shows what the store holds after the save and not the patches computed here.
Result<ProjectBundle> WorkspaceStore::auto_arrange_project(std::string_view project_id) {
  auto bundle = load_project(project_id);
  if (!bundle) return fail(std::move(bundle.error()));
  if (auto st = save_canvas_layout(project_id, std::nullopt, auto_arrange_patches(*bundle)); !st) {
    return fail(std::move(st.error()));
  }
  return load_project(project_id);
}

}  // namespace vantoro
