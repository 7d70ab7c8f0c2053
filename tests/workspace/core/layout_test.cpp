// Card sizes, collision pushing and default placement; the occupied rects of a
// project read from a real database.
#include "workspace/core/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "temp_dir.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {
namespace {

// Pins the numbers the canvas layout must produce: card heights, the downward push away from
// occupied rects, and the y where a new card lands by default. The first four tests feed literal
// tables to the layout functions. The last one reads rects out of a workspace database, and its
// expected heights (710, 348, 636, 408) come from the same rules as the height tables, so changing
// a height rule means updating both.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A known pixel size wins over the ratio: 1000x1000 with "3:4" gives 408, not 516. The image is
// scaled to a width of 260, its height is held between 150 and 420, and 148 is added, so 1920x1080
// gives 146.25, raised to 150, then 298. With either side 0 the ratio text decides; "9:16 " with
// its trailing blank is not "9:16" and gets 516.
TEST(Layout, EstimateCardHeight) {
  struct Case {
    std::uint32_t w, h;
    const char* ratio;
    double want;
  };
  const Case cases[] = {
      {1000, 1000, "3:4", 408},  // 260 + 148
      {1080, 1920, "", 568},     // capped at 420
      {1920, 1080, "", 298},     // floored at 150
      {0, 0, "9:16", 636},      {1080, 0, "4:3", 400}, {0, 1080, "16:9", 348}, {0, 0, "3:4", 516},
      {0, 0, "", 516},          {0, 0, "9:16 ", 516},  {0, 0, "1:1", 516},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(estimate_card_height(c.w, c.h, c.ratio), c.want) << c.w << "x" << c.h;
}

// The id is compared whole and case-sensitively, so a changed capital, another version suffix or a
// trailing blank gives 590 instead of 710.
TEST(Layout, GeneratorCardHeightMatchesTheWorkflowExactly) {
  const std::pair<const char*, double> cases[] = {
      {"viral_cover_recreate_v1", 710}, {"cover_retitle_rebg_v1", 590},    {"Viral_cover_recreate_v1", 590},
      {"viral_cover_recreate_v2", 590}, {"viral_cover_recreate_v1 ", 590}, {"", 590},
  };
  for (const auto& [id, h] : cases) EXPECT_EQ(generator_card_height(id), h) << id;
}

// The group moves down in steps of 48 until each member is at least 24 clear of each occupied rect
// on x or on y, for at most 200 steps. For the tall rect, 516 + 24 = 540 lies between 11 * 48 =
// 528 and 12 * 48 = 576, hence 576. NaN fails each clearance comparison, so it counts as a
// collision on its axis.
TEST(Layout, ResolveCollisions) {
  const CanvasRect tall{0, 0, 280, 516};
  struct Case {
    const char* name;
    std::vector<CanvasRect> occupied;
    std::vector<CanvasRect> group;
    double want;
  };
  const std::vector<Case> cases = {
      {"nothing occupied", {}, {{5, 7, 280, 400}}, 7},
      {"exactly the margin apart on x is clear", {tall}, {{304, 0, 280, 400}}, 0},
      {"half a unit closer collides", {tall}, {{303.5, 0, 280, 400}}, 576},
      {"first multiple of 48 past bottom + 24", {tall}, {{0, 0, 280, 400}}, 576},
      {"group above, exactly the margin clear", {{0, 500, 280, 100}}, {{0, 76, 280, 400}}, 76},
      {"any member moves the whole group", {tall}, {{1000, 0, 280, 100}, {0, 0, 280, 100}}, 576},
      {"a NaN y never clears on y: collides at every step", {{0, kNaN, 280, 516}}, {{0, 0, 280, 400}}, 9600},
      {"a NaN x can still clear on y", {{kNaN, 0, 280, 516}}, {{0, 0, 280, 400}}, 576},
      {"never clear: 200 moves", {{0, -1e9, 280, 2e9}}, {{0, 10, 280, 400}}, 9610},
      {"clear only at the 200th move is still 200 moves", {{0, 0, 280, 9553}}, {{0, 0, 10, 10}}, 9600},
      {"clear at the 199th move", {{0, 0, 280, 9528}}, {{0, 0, 10, 10}}, 9552},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(resolve_collisions(c.occupied, c.group), c.want) << c.name;
  // An empty group has no y to start from; the answer is 0 even though a rect covers the origin.
  EXPECT_EQ(resolve_collisions(std::vector<CanvasRect>{tall}, {}), 0.0);
}

// The new y is the lowest bottom plus 64, with that bottom taken as at least 16: 80 + 590 + 64 =
// 734, and 16 + 64 = 80 for an empty canvas.
TEST(Layout, DefaultPlacementY) {
  struct Case {
    const char* name;
    std::vector<CanvasRect> occupied;
    double want;
  };
  const std::vector<Case> cases = {
      {"empty canvas", {}, 80},
      {"below one short generator card", {{80, 80, 400, 590}}, 734},
      {"lowest bottom of several", {{0, 0, 1, 100}, {0, 500, 1, 10}, {0, 200, 1, 5}}, 574},
      {"bottoms above 16 count as 16", {{0, -500, 1, 10}, {0, 0, 1, 15}}, 80},
      {"NaN bottoms are ignored", {{0, kNaN, 1, 1}, {0, 100, 1, 100}}, 264},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(default_placement_y(c.occupied), c.want) << c.name;
}

TEST(Layout, CollectOccupiedRectsOfOneProject) {
  test::TempDir dir;
  auto store = WorkspaceStore::open(dir.path());
  ASSERT_TRUE(store);
  // The connection is borrowed through this guard, so the guard has to live as long as the
  // reference taken from it.
  auto g = (*store)->lock_conn();
  auto& c = g->conn();
  ASSERT_TRUE(c.exec_batch(
      "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'P', 0, 0), ('q', 'Q', 0, 0);"
      "INSERT INTO generator_cards VALUES ('g1', 'p', 'viral_cover_recreate_v1', NULL, 10, 20, '{}', 0, 0);"
      "INSERT INTO generator_cards VALUES ('g2', 'q', 'other', NULL, 0, 0, '{}', 0, 0);"
      "INSERT INTO generation_batches (id, project_id, generator_card_id, workflow_id, batch_index, quality_tier,"
      " bound_model, prompt_snapshot, params_snapshot_json, created_at) VALUES ('b','p','g1','w',1,'2K','m','','{}',0);"
      "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y,"
      " status, created_at, updated_at) VALUES ('r','j','p','b','g1','16:9',500,30,'queued',0,0);"
      "INSERT INTO canvas_image_cards (id, project_id, aspect_ratio, natural_width, natural_height,"
      " local_file_path, pos_x, pos_y, created_at, updated_at)"
      " VALUES ('i1','p','9:16',-5,100,'/f',1,2,0,0), ('i2','p','3:4',1000,1000,'/f',3,4,0,0);"));
  // Generator cards come first, then result cards, then image cards; project q's card must not
  // appear.
  auto rects = collect_occupied_rects(c, "p");
  ASSERT_TRUE(rects) << rects.error().message;
  ASSERT_EQ(rects->size(), 4u);
  EXPECT_EQ((*rects)[0], (CanvasRect{10, 20, 400, 710}));
  EXPECT_EQ((*rects)[1], (CanvasRect{500, 30, 280, 348}));
  // Image cards in either order; a negative size counts as 0, so by ratio.
  const bool first_is_i1 = (*rects)[2].x == 1;
  EXPECT_EQ((*rects)[first_is_i1 ? 2 : 3], (CanvasRect{1, 2, 280, 636}));
  EXPECT_EQ((*rects)[first_is_i1 ? 3 : 2], (CanvasRect{3, 4, 280, 408}));

  auto none = collect_occupied_rects(c, "nope");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // SQLite keeps text that is no number even in a numeric column, so the update succeeds and the
  // failure shows up only on reading. One unreadable position fails the whole call instead of
  // dropping that card.
  ASSERT_TRUE(c.exec_batch("UPDATE generator_cards SET pos_x = 'left' WHERE id = 'g1'"));
  auto bad = collect_occupied_rects(c, "p");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AppErrorKind::Storage);
}

}  // namespace
}  // namespace vantoro
