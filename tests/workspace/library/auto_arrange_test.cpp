// Auto-arrange: the layout rule as one table of small canvases, and the
// operation on a stored project.
#include "workspace/library/auto_arrange.hpp"

#include <gtest/gtest.h>

#include <string>

#include "library_fixture.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {
namespace {

// Only the fields the layout cases vary are set. The default workflow gives the lower card, 590
// high in the expected positions below.
GeneratorCard gen(std::string id, std::string workflow = "cover_retitle_rebg_v1",
                  std::optional<std::string> source = std::nullopt) {
  GeneratorCard g;
  g.id = std::move(id);
  g.workflow_id = std::move(workflow);
  g.source_result_card_id = std::move(source);
  return g;
}

// pos_x is the stored position, not the wanted one. It matters in the case where a card made from
// a result is placed beside its source batch.
ResultCard res(std::string id, std::string generator, std::string batch, std::int64_t index, std::string ratio = "3:4",
               double pos_x = 0) {
  ResultCard r;
  r.id = std::move(id);
  r.generator_card_id = std::move(generator);
  r.batch_id = std::move(batch);
  r.batch_index = index;
  r.aspect_ratio = std::move(ratio);
  r.pos_x = pos_x;
  return r;
}

// With the sizes left at 0 the height follows from the ratio: 516 for 3:4 and 636 for 9:16. Given
// sizes win over the ratio, so 1000 x 1000 is 408 high although the ratio still says 3:4.
CanvasImageCard img(std::string id, std::uint32_t w = 0, std::uint32_t h = 0, std::string ratio = "3:4") {
  CanvasImageCard c;
  c.id = std::move(id);
  c.natural_width = w;
  c.natural_height = h;
  c.aspect_ratio = std::move(ratio);
  return c;
}

// Keeps the expected lists in the table below to one short call per node.
NodePositionPatch at(std::string id, std::string kind, double x, double y) {
  return NodePositionPatch{std::move(id), std::move(kind), x, y};
}

// Patches are compared as whole lists, so their order counts too: images first, then each
// generator card followed directly by its own results. The coordinates are whole numbers, which a
// double holds exactly, so plain equality is enough.
TEST(AutoArrangeLayout, Examples) {
  // Cards of this workflow are 710 high. A card at y 80 therefore puts the next block at 80 + 710
  // + 72 = 862, where the lower kind would put it at 742.
  const std::string tall = "viral_cover_recreate_v1";
  struct Case {
    const char* what;
    // Only the card lists are filled; the stored order of a list decides the order among equals,
    // as with batches that share an index.
    ProjectBundle bundle;
    // Columns follow from a width of 280: images in a row step by 312 (80, 392, 704, 1016), and a
    // card beside its image stands at 80 + 280 + 84 = 444. Results begin 476 right of their card,
    // at 556 or 920, and step by 312 as well.
    std::vector<NodePositionPatch> want;
  };
  // Takes the lists by value and moves them in, so a case can be written as one expression.
  auto bundle = [](std::vector<GeneratorCard> g, std::vector<ResultCard> r, std::vector<CanvasImageCard> i) {
    ProjectBundle b;
    b.generator_cards = std::move(g);
    b.result_cards = std::move(r);
    b.image_cards = std::move(i);
    return b;
  };
  // Rows and blocks are 72 apart, batch rows of one card 48. Two 9:16 batches make a block of 636
  // + 48 + 636 = 1320, taller than the 590 card, so the next card goes to 80 + 1320 + 72 = 1472.
  // In the stored-edge case the batch's rightmost result is at 1300, giving 1300 + 280 + 84 =
  // 1664; the result at 9000 belongs to another batch and is ignored. In the last case g2 stands
  // back up at 80, but g3 still continues below g1 at 668 + 710 + 72 = 1450.
  const Case cases[] = {
      {"empty canvas", bundle({}, {}, {}), {}},
      {"two unused images",
       bundle({}, {}, {img("a"), img("b")}),
       {at("a", "image", 80, 80), at("b", "image", 392, 80)}},
      {"five unused images in rows of four",
       bundle({}, {}, {img("a"), img("b"), img("c"), img("d"), img("e")}),
       {at("a", "image", 80, 80), at("b", "image", 392, 80), at("c", "image", 704, 80), at("d", "image", 1016, 80),
        at("e", "image", 80, 668)}},
      {"a row is as tall as its tallest image",
       bundle({gen("g")}, {}, {img("a", 0, 0, "16:9"), img("b", 0, 0, "9:16")}),
       {at("a", "image", 80, 80), at("b", "image", 392, 80), at("g", "generator", 80, 80 + 636 + 72)}},
      {"source images form a column, their cards beside them",
       bundle({gen("g1", tall, "i1"), gen("g2", tall, "i2")}, {}, {img("i1", 1000, 1000), img("i2", 1000, 1000)}),
       {at("i1", "image", 80, 80), at("i2", "image", 80, 560), at("g1", "generator", 444, 80),
        at("g2", "generator", 444, 560)}},
      {"source column first, then the other images",
       bundle({gen("g", tall, "s")}, {}, {img("o"), img("s", 1000, 1000)}),
       {at("s", "image", 80, 80), at("o", "image", 80, 560), at("g", "generator", 444, 80)}},
      {"generator blocks stack by their heights",
       bundle({gen("g1", tall), gen("g2"), gen("g3")}, {}, {}),
       {at("g1", "generator", 80, 80), at("g2", "generator", 80, 862), at("g3", "generator", 80, 862 + 590 + 72)}},
      {"results to the right of a card made from an image",
       bundle({gen("g", tall, "i")}, {res("r", "g", "b", 1)}, {img("i")}),
       {at("i", "image", 80, 80), at("g", "generator", 444, 80), at("r", "result", 920, 80)}},
      {"two cards made from the same image share its side",
       bundle({gen("g1", tall, "i"), gen("g2", tall, "i")}, {}, {img("i")}),
       {at("i", "image", 80, 80), at("g1", "generator", 444, 80), at("g2", "generator", 444, 80)}},
      {"a batch row is as tall as its tallest result, the next row 48 below",
       bundle({gen("g")},
              {res("r1", "g", "b1", 1, "3:4"), res("r2", "g", "b1", 1, "16:9"), res("r3", "g", "b2", 2, "4:3")}, {}),
       {at("g", "generator", 80, 80), at("r1", "result", 556, 80), at("r2", "result", 868, 80),
        at("r3", "result", 556, 80 + 516 + 48)}},
      {"batches by index, stable for equal indexes",
       bundle({gen("g")}, {res("r2", "g", "b2", 2), res("r1", "g", "b1", 1), res("rx", "g", "bx", 1)}, {}),
       {at("g", "generator", 80, 80), at("r1", "result", 556, 80), at("rx", "result", 556, 80 + 564),
        at("r2", "result", 556, 80 + 2 * 564)}},
      {"rows taller than the card push the next block",
       bundle({gen("g"), gen("h")}, {res("a", "g", "b1", 1, "9:16"), res("b", "g", "b2", 2, "9:16")}, {}),
       {at("g", "generator", 80, 80), at("a", "result", 556, 80), at("b", "result", 556, 80 + 636 + 48),
        at("h", "generator", 80, 80 + 636 + 48 + 636 + 72)}},
      {"a card made from a result goes beside that batch's stored right edge",
       bundle({gen("g"), gen("d", "cover_retitle_rebg_v1", "r2")},
              {res("r1", "g", "b", 1, "3:4", 1000), res("r2", "g", "b", 1, "3:4", 1300),
               res("r3", "g", "other", 2, "3:4", 9000)},
              {}),
       {at("g", "generator", 80, 80), at("r1", "result", 556, 80), at("r2", "result", 868, 80),
        at("r3", "result", 556, 644), at("d", "generator", 1300 + 364, 80 + 516 + 48 + 516 + 72)}},
      {"a source that names nothing", bundle({gen("g", tall, "nowhere")}, {}, {}), {at("g", "generator", 80, 80)}},
      {"the running y never moves up",
       bundle({gen("g1", tall), gen("g2", "x", "i"), gen("g3")}, {}, {img("i")}),
       {at("i", "image", 80, 80), at("g1", "generator", 80, 668), at("g2", "generator", 444, 80),
        at("g3", "generator", 80, 668 + 710 + 72)}},
  };
  for (const Case& c : cases) {
    // The table shares one check, so the trace is what names the failing canvas.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(auto_arrange_patches(c.bundle), c.want);
  }
}

using AutoArrange = test::LibraryStore;

// Runs the rule against stored rows: a tall card made from image i, with one result. The planted
// positions (900, 7 and 3) all differ from the arranged ones, so a matching position proves that
// it was written.
TEST_F(AutoArrange, StoresTheLayoutAndKeepsViewportAndRevisions) {
  const std::string id = first_project_id();
  // updated_at is set to 1 so that any real clock time is later, and the viewport gets values
  // unlike a default, so keeping it can be told from resetting it.
  exec("UPDATE projects SET updated_at = 1, viewport_json = '{\"x\":5.0,\"y\":6.0,\"zoom\":2.0}' WHERE id = '" + id +
       "';"
       "INSERT INTO generator_cards VALUES ('g', '" +
       id +
       "', 'viral_cover_recreate_v1', 'i', 900, 900, '{}', 1, 1);"
       "INSERT INTO generation_batches VALUES ('b', '" +
       id +
       "', 'g', 'w', 1, 1, '2K', 'm', '2K', '', '{}', 1);"
       "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y, "
       "revision, status, created_at, updated_at) VALUES ('r', 'j', '" +
       id +
       "', 'b', 'g', '3:4', 7, 7, 4, "
       "'succeeded', 1, 1);"
       "INSERT INTO canvas_image_cards (id, project_id, local_file_path, pos_x, pos_y, created_at, updated_at) "
       "VALUES ('i', '" +
       id + "', '/a.png', 3, 3, 1, 1);");
  auto bundle = store->auto_arrange_project(id);
  ASSERT_TRUE(bundle) << bundle.error().message;
  // Arranging moves the nodes but not the view: the planted JSON comes back unchanged.
  EXPECT_EQ(bundle->viewport, (CanvasViewport{5, 6, 2}));
  EXPECT_GT(bundle->project.updated_at, 1);
  ASSERT_EQ(bundle->image_cards.size(), 1u);
  EXPECT_EQ(bundle->image_cards[0].pos_x, 80.0);
  EXPECT_EQ(bundle->image_cards[0].pos_y, 80.0);
  // The card was made from the image, so it goes to the image's right: 80 + 280 + 84.
  EXPECT_EQ(bundle->generator_cards[0].pos_x, 444.0);
  EXPECT_EQ(bundle->generator_cards[0].pos_y, 80.0);
  // The result follows its card: 444 + 476.
  EXPECT_EQ(bundle->result_cards[0].pos_x, 920.0);
  // The result has moved from x 7, yet its revision stays at the planted 4, since a position is
  // not part of the counted state.
  EXPECT_EQ(bundle->result_cards[0].revision, 4);
  EXPECT_EQ(bundle->result_cards[0].status, "succeeded");

  // An unknown project is an error, not an empty bundle, which keeps it apart from the empty
  // project in the next test.
  auto missing = store->auto_arrange_project("proj_missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found("画布工程不存在"));
}

// With no cards there are no patches to store, so the new time must come from the operation itself
// and not from a moved node.
TEST_F(AutoArrange, EmptyProjectStillRenewsUpdatedAt) {
  const std::string id = first_project_id();
  exec("UPDATE projects SET updated_at = 1");
  auto bundle = store->auto_arrange_project(id);
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_GT(bundle->project.updated_at, 1);
  EXPECT_TRUE(bundle->generator_cards.empty());
}

}  // namespace
}  // namespace vantoro
