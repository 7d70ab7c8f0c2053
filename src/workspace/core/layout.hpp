#pragma once
// The store's model of where canvas nodes lie: fixed card sizes, the area a
// node covers, and pushing a group of new nodes clear of the others.
// Coordinates are canvas units; x grows to the right, y downwards; a node's
// position is its top-left corner.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "workspace/core/sqlite.hpp"

namespace vantoro {

// The area a node covers: from (x, y) to (x + w, y + h).
struct CanvasRect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;

  bool operator==(const CanvasRect&) const = default;
};

inline constexpr std::string_view kTallGeneratorWorkflowId = "viral_cover_recreate_v1";
inline constexpr double kGeneratorCardWidth = 400.0;
inline constexpr double kGeneratorCardHeightTall = 710.0;   // "viral_cover_recreate_v1"
inline constexpr double kGeneratorCardHeightShort = 590.0;  // any other workflow id
inline constexpr double kResultCardWidth = 280.0;
inline constexpr double kImageCardWidth = 280.0;

// Placement without a requested position.
inline constexpr double kDefaultPlacementX = 80.0;
inline constexpr double kDefaultPlacementY = 80.0;

// Collision rule.
inline constexpr double kCollisionMargin = 24.0;
inline constexpr double kCollisionStep = 48.0;
inline constexpr int kCollisionMaxSteps = 200;

// 710 for exactly "viral_cover_recreate_v1" (byte for byte), else 590.
double generator_card_height(std::string_view workflow_id);

// With both sizes non-zero: height × 260 ÷ width limited to 150..420, plus
// 148. Otherwise by ratio: "3:4" 516, "4:3" 400, "9:16" 636, "16:9" 348,
// anything else 516.
double estimate_card_height(std::uint32_t natural_width, std::uint32_t natural_height, std::string_view aspect_ratio);

// The rects of every generator card, result card and image card of the
// project, in that order. Runs on the connection the caller has locked.
Result<std::vector<CanvasRect>> collect_occupied_rects(sqlite::Connection& conn, std::string_view project_id);

// Moves the whole group down in steps of 48 until every rect of it keeps 24
// clear of every occupied rect (a comparison with NaN counts as not clear), at
// most 200 moves; answers the final y of the group's first rect. An empty
// group answers 0.
double resolve_collisions(std::span<const CanvasRect> occupied, std::vector<CanvasRect> group);

// The y of a node placed without a requested position: 80 on an empty canvas,
// else 64 below the lowest bottom edge (taken as at least 16; NaN edges are
// ignored). Its x is kDefaultPlacementX.
double default_placement_y(std::span<const CanvasRect> occupied);

}  // namespace vantoro
