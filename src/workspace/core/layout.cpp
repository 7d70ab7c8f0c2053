/*
 * Works out where new canvas nodes can go and stores the positions of existing ones. The card rows
 * of a project become rectangles of estimated size; a new node's y then comes either from pushing
 * it down from a requested spot or from going below the lowest edge. The geometry functions keep
 * no state, and the collecting step reads through a connection its caller already holds. Saving a
 * layout takes the positions as given, with no collision test, in one transaction.
 */
#include "workspace/core/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "model/json_writer.hpp"
#include "support/ids.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

double generator_card_height(std::string_view workflow_id) {
  return workflow_id == kTallGeneratorWorkflowId ? kGeneratorCardHeightTall : kGeneratorCardHeightShort;
}

double estimate_card_height(std::uint32_t natural_width, std::uint32_t natural_height, std::string_view aspect_ratio) {
  // A zero in either size means the size is unknown; this also keeps the division below from
  // dividing by zero.
  if (natural_width != 0 && natural_height != 0) {
    const double scaled = static_cast<double>(natural_height) * 260.0 / static_cast<double>(natural_width);
    // Example: 1000 by 1500 scales to 390 and gives 538. A tall 1000 by 4000 scales to 1040, is
    // cut to 420 and gives 568.
    return std::clamp(scaled, 150.0, 420.0) + 148.0;
  }
  if (aspect_ratio == "3:4") return 516.0;
  if (aspect_ratio == "4:3") return 400.0;
  if (aspect_ratio == "9:16") return 636.0;
  if (aspect_ratio == "16:9") return 348.0;
  return 516.0;
}

namespace {

std::uint32_t pixel_size(std::int64_t stored) {
  // Sizes are stored as 64-bit integers. A plain cast would wrap, turning 4294967296 into 0, so
  // large values are capped instead; a negative one becomes 0 and sends the height to the ratio
  // table.
  if (stored < 0) return 0;
  if (stored > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(stored);
}

// Two rects are clear when, on either axis, one begins at or beyond the far
// edge of the other plus the margin. Written so that any NaN makes every
// comparison false, hence "not clear".
bool collides(const CanvasRect& p, const CanvasRect& o) {
  // Being clear on one axis is enough, and a gap of exactly the margin counts: below a rect that
  // ends at y 100, another is clear from 124 but not from 123.
  const bool clear = o.x >= p.x + p.w + kCollisionMargin || p.x >= o.x + o.w + kCollisionMargin ||
                     o.y >= p.y + p.h + kCollisionMargin || p.y >= o.y + o.h + kCollisionMargin;
  return !clear;
}

}  // namespace

// Any failing read abandons the whole list, so a node is never placed against only part of the
// canvas.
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
    // No pixel sizes are read for result cards; the two zeros select the height by ratio.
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

// The group is taken by value, so the shifting works on a copy; only the resulting y reaches the
// caller, who must apply the shift to any further rects itself.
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
  // Every pair is tested again after each move, since stepping clear of one rect can run into the
  // next. All rects of the group move together, which keeps their arrangement.
  for (int moves = 0; moves < kCollisionMaxSteps; ++moves) {
    if (!any_collision()) return group.front().y;
    for (CanvasRect& p : group) p.y += kCollisionStep;
  }
  // Reached after 200 moves, 9600 units down, without a test of the last position. An occupied
  // rect with a NaN y and an overlapping x leads here: a start at 100 gives 9700.
  return group.front().y;
}

double default_placement_y(std::span<const CanvasRect> occupied) {
  if (occupied.empty()) return kDefaultPlacementY;
  // The floor of 16 makes the answer at least 80, the same as on an empty canvas, even when all
  // cards lie above the origin.
  double lowest = 16.0;
  for (const CanvasRect& r : occupied) {
    const double bottom = r.y + r.h;
    if (std::isnan(bottom)) continue;
    lowest = std::max(lowest, bottom);
  }
  // The gap of 64 exceeds the collision margin, so no collision test is needed. Example: a short
  // generator card at y 80 ends at 670, and the next node goes to 734.
  return lowest + 64.0;
}

}  // namespace vantoro

// ---- WorkspaceStore::save_canvas_layout -------------------------------------

namespace vantoro {

namespace {

// The table a node kind addresses, matched exactly; -1 for any other kind.
int node_kind_index(std::string_view kind) {
  if (kind == "generator") return 0;
  if (kind == "result") return 1;
  if (kind == "image") return 2;
  return -1;
}

// Indexed by node_kind_index, so the order must match it. The statements take the same five
// parameters, which lets one bind call serve them all; the project condition keeps a patch from
// moving another project's card.
constexpr std::string_view kPositionUpdates[3] = {
    "UPDATE generator_cards SET pos_x = ?1, pos_y = ?2, updated_at = ?3 WHERE id = ?4 AND project_id = ?5",
    "UPDATE result_cards SET pos_x = ?1, pos_y = ?2, updated_at = ?3 WHERE id = ?4 AND project_id = ?5",
    "UPDATE canvas_image_cards SET pos_x = ?1, pos_y = ?2, updated_at = ?3 WHERE id = ?4 AND project_id = ?5",
};

}  // namespace

Status WorkspaceStore::save_canvas_layout(std::string_view project_id, const std::optional<CanvasViewport>& viewport,
                                          std::span<const NodePositionPatch> positions) {
  return with_conn([&](sqlite::Connection& conn) -> Status {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    const std::int64_t now = unix_now_secs();
    // Without a viewport the stored one stays, and only the project's time changes.
    if (viewport) {
      auto r = conn.execute("UPDATE projects SET viewport_json = ?1, updated_at = ?2 WHERE id = ?3",
                            to_json_text(*viewport), now, project_id);
      if (!r) return fail(std::move(r.error()));
    } else {
      auto r = conn.execute("UPDATE projects SET updated_at = ?1 WHERE id = ?2", now, project_id);
      if (!r) return fail(std::move(r.error()));
    }
    // One prepared update per table, reused for every patch of that kind.
    std::optional<sqlite::Statement> updates[3];
    for (const NodePositionPatch& patch : positions) {
      const int kind = node_kind_index(patch.node_kind);
      // An unknown kind is skipped without an error, and the remaining patches are still saved.
      if (kind < 0) continue;
      if (!updates[kind]) {
        auto st = conn.prepare(kPositionUpdates[kind]);
        if (!st) return fail(std::move(st.error()));
        updates[kind].emplace(std::move(*st));
      }
      sqlite::Statement& st = *updates[kind];
      // SQLite refuses new bindings on a statement that has run and was not reset, so this must
      // come before the bind.
      if (auto r = st.reset(); !r) return fail(std::move(r.error()));
      if (auto b = st.bind_all(patch.pos_x, patch.pos_y, now, patch.id, project_id); !b) {
        return fail(std::move(b.error()));
      }
      // The number of changed rows is not looked at: a patch for a card that no longer exists does
      // not undo the others.
      if (auto r = st.run(); !r) return fail(std::move(r.error()));
    }
    for (auto& st : updates) st.reset();  // finalized before the commit
    return tx->commit();
  });
}

}  // namespace vantoro
