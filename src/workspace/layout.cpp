/*
 * Estimates how much canvas space cards take and finds a y where new ones fit.
 * collect_occupied_rects reads a project's three card tables and turns each row into a rect, using
 * fixed widths and heights from the estimators. A caller then passes those rects to
 * resolve_collisions to shift a group until it is clear, or to default_placement_y to go below
 * everything. Larger y means lower on the canvas.
 */
#include "workspace/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantoro {

double generator_card_height(std::string_view workflow_id) {
  return workflow_id == kTallGeneratorWorkflowId ? kGeneratorCardHeightTall : kGeneratorCardHeightShort;
}

double estimate_card_height(std::uint32_t natural_width, std::uint32_t natural_height,
                            std::string_view aspect_ratio) {
  // The pixel size wins over the ratio when both sides are known. A 1000 x 1500 image scales to
  // 390 and gives 538; the clamp keeps this branch between 298 and 568. Working in double avoids
  // integer overflow and truncation.
  if (natural_width != 0 && natural_height != 0) {
    const double scaled = static_cast<double>(natural_height) * 260.0 / static_cast<double>(natural_width);
    return std::clamp(scaled, 150.0, 420.0) + 148.0;
  }
  if (aspect_ratio == "3:4") return 516.0;
  if (aspect_ratio == "4:3") return 400.0;
  if (aspect_ratio == "9:16") return 636.0;
  if (aspect_ratio == "16:9") return 348.0;
  // An unknown or empty ratio is given the height of "3:4".
  return 516.0;
}

namespace {

// Negative values become 0, which estimate_card_height reads as unknown and answers from the
// ratio. Large ones are capped because a plain cast would wrap: 4294967296 would turn into 0.
std::uint32_t pixel_size(std::int64_t stored) {
  if (stored < 0) return 0;
  if (stored > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(stored);
}

// Two rects are clear when, on either axis, one begins at or beyond the far
// edge of the other plus the margin. Written so that any NaN makes every
// comparison false, hence "not clear".
bool collides(const CanvasRect& p, const CanvasRect& o) {
  // A gap exactly equal to the margin already counts as clear.
  const bool clear = o.x >= p.x + p.w + kCollisionMargin || p.x >= o.x + o.w + kCollisionMargin ||
                     o.y >= p.y + p.h + kCollisionMargin || p.y >= o.y + o.h + kCollisionMargin;
  return !clear;
}

}  // namespace

// Any failed read abandons the whole list, so a caller never places cards against a partial one.
// In each loop, a failed step() is an error, while a successful one holding false means no more
// rows.
Result<std::vector<CanvasRect>> collect_occupied_rects(sqlite::Connection& conn, std::string_view project_id) {
  std::vector<CanvasRect> rects;

  auto gen = conn.prepare("SELECT workflow_id, pos_x, pos_y FROM generator_cards WHERE project_id = ?1");
  if (!gen) return fail(std::move(gen.error()));
  if (auto st = gen->bind(1, project_id); !st) return fail(std::move(st.error()));
  while (true) {
    auto row = gen->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto workflow = gen->text(0);
    if (!workflow) return fail(std::move(workflow.error()));
    auto x = gen->real(1);
    if (!x) return fail(std::move(x.error()));
    auto y = gen->real(2);
    if (!y) return fail(std::move(y.error()));
    rects.push_back({*x, *y, kGeneratorCardWidth, generator_card_height(*workflow)});
  }

  auto res = conn.prepare("SELECT aspect_ratio, pos_x, pos_y FROM result_cards WHERE project_id = ?1");
  if (!res) return fail(std::move(res.error()));
  if (auto st = res->bind(1, project_id); !st) return fail(std::move(st.error()));
  while (true) {
    auto row = res->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto ratio = res->text(0);
    if (!ratio) return fail(std::move(ratio.error()));
    auto x = res->real(1);
    if (!x) return fail(std::move(x.error()));
    auto y = res->real(2);
    if (!y) return fail(std::move(y.error()));
    // No pixel size is selected for result cards; the two zeros make the estimate use the ratio.
    rects.push_back({*x, *y, kResultCardWidth, estimate_card_height(0, 0, *ratio)});
  }

  auto img = conn.prepare(
      "SELECT aspect_ratio, natural_width, natural_height, pos_x, pos_y FROM canvas_image_cards "
      "WHERE project_id = ?1");
  if (!img) return fail(std::move(img.error()));
  if (auto st = img->bind(1, project_id); !st) return fail(std::move(st.error()));
  while (true) {
    auto row = img->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto ratio = img->text(0);
    if (!ratio) return fail(std::move(ratio.error()));
    auto w = img->int64(1);
    if (!w) return fail(std::move(w.error()));
    auto h = img->int64(2);
    if (!h) return fail(std::move(h.error()));
    auto x = img->real(3);
    if (!x) return fail(std::move(x.error()));
    auto y = img->real(4);
    if (!y) return fail(std::move(y.error()));
    rects.push_back({*x, *y, kImageCardWidth, estimate_card_height(pixel_size(*w), pixel_size(*h), *ratio)});
  }
  return rects;
}

// Moves the whole group together, so offsets between its rects are kept, and answers the y of the
// first rect only. An empty group answers 0.
double resolve_collisions(std::span<const CanvasRect> occupied, std::vector<CanvasRect> group) {
  if (group.empty()) return 0.0;
  if (occupied.empty()) return group.front().y;
  auto any_collision = [&] {
    for (const CanvasRect& p : group) {
      for (const CanvasRect& o : occupied) {
        if (collides(p, o)) return true;
      }
    }
    return false;
  };
  // The cap ends the search even when a NaN coordinate makes a pair collide at every position.
  // Once it is reached, the y after the last shift is returned without another test.
  for (int moves = 0; moves < kCollisionMaxSteps; ++moves) {
    if (!any_collision()) return group.front().y;
    for (CanvasRect& p : group) p.y += kCollisionStep;
  }
  return group.front().y;
}

double default_placement_y(std::span<const CanvasRect> occupied) {
  if (occupied.empty()) return kDefaultPlacementY;
  // A floor for canvases whose cards all end above 16: they give 80. With bottoms at 300 and 620
  // the answer is 684.
  double lowest = 16.0;
  for (const CanvasRect& r : occupied) {
    const double bottom = r.y + r.h;
    if (std::isnan(bottom)) continue;
    lowest = std::max(lowest, bottom);
  }
  return lowest + 64.0;
}

}  // namespace vantoro
