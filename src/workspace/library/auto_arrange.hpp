#pragma once
// Auto-arrange: a fixed layout for every node of one project. First a column
// of the image cards that some generator card uses as its source, then rows of
// four of the other image cards, then one block per generator card (in load
// order) with its results to its right, one row per batch (batch index
// ascending). Nodes are placed only by these rules, never pushed clear of
// each other. `WorkspaceStore::auto_arrange_project` loads the project,
// computes the patches with `auto_arrange_patches`, saves them without a
// viewport and loads the project again.
#include <vector>

#include "model/canvas.hpp"

namespace vantoro {

inline constexpr double kArrangeLeft = 80.0;  // x of the first column, first running y
inline constexpr double kArrangeTop = 80.0;
inline constexpr double kArrangeColumnStep = 312.0;  // one image or result column to the next
inline constexpr std::size_t kArrangeImagesPerRow = 4;
inline constexpr double kArrangeBlockGap = 72.0;             // after a source image, an image row, a generator block
inline constexpr double kArrangeBatchRowGap = 48.0;          // between the batch rows of one generator card
inline constexpr double kArrangeFirstResultOffset = 476.0;   // generator x to its first result column
inline constexpr double kArrangeBesideSourceOffset = 364.0;  // source x to the generator made from it

// The patches of the layout, in order: source images, other images, then per
// generator card the card followed by its results batch by batch. Uses the
// positions in `bundle` only for a card made from a result card (the largest
// stored x of that result's batch).
std::vector<NodePositionPatch> auto_arrange_patches(const ProjectBundle& bundle);

}  // namespace vantoro
