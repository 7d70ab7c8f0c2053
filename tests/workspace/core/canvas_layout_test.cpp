// Saving a canvas layout: viewport, positions, skipped kinds, one transaction.
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace vantoro {
namespace {

// Cards start at 1,1 with updated_at 0, so a write shows as a new position or a nonzero time.
// Project q holds one card to prove that saving p leaves others alone.
class CanvasLayout : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    add_project("p");
    add_project("q");
    // The project times are reset last, after the inserts, so that a nonzero value later can come
    // from the save alone.
    exec(
        "INSERT INTO generator_cards VALUES ('g1','p','w',NULL,1,1,'{}',0,0), ('gq','q','w',NULL,1,1,'{}',0,0);"
        "INSERT INTO generation_batches (id, project_id, generator_card_id, workflow_id, batch_index, quality_tier,"
        " bound_model, prompt_snapshot, params_snapshot_json, created_at) VALUES "
        "('b','p','g1','w',1,'2K','m','','{}',0);"
        "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y,"
        " revision, status, created_at, updated_at) VALUES"
        " ('r1','j','p','b','g1','3:4',1,1,5,'queued',0,0), ('r2','j','p','b','g1','3:4',1,1,5,'queued',0,0),"
        " ('r3','j','p','b','g1','3:4',1,1,5,'queued',0,0);"
        "INSERT INTO canvas_image_cards (id, project_id, local_file_path, pos_x, pos_y, created_at, updated_at)"
        " VALUES ('i1','p','/f',1,1,0,0);"
        "UPDATE projects SET updated_at = 0;");
  }
  // Gives position and a touched flag as one text: an untouched card reads "1.0,1.0,0", and one
  // moved to 30,40 reads "30.0,40.0,1".
  std::string pos(const std::string& table, const std::string& id) {
    return scalar("SELECT pos_x || ',' || pos_y || ',' || (updated_at > 0) FROM " + table + " WHERE id = '" + id + "'");
  }
  std::string viewport() { return scalar("SELECT viewport_json FROM projects WHERE id = 'p'"); }
};

TEST_F(CanvasLayout, EmptySaveStillTouchesTheProject) {
  const std::string before = viewport();
  // No viewport and no patches: the stored viewport has to stay, yet the project's time is still
  // updated.
  ASSERT_TRUE(store->save_canvas_layout("p", std::nullopt, {}));
  EXPECT_NE(scalar("SELECT updated_at FROM projects WHERE id = 'p'"), "0");
  EXPECT_EQ(scalar("SELECT updated_at FROM projects WHERE id = 'q'"), "0");
  EXPECT_EQ(viewport(), before);
  EXPECT_TRUE(store->save_canvas_layout("proj_none", std::nullopt, {})) << "an unknown project is no error";
}

TEST_F(CanvasLayout, ViewportAndPositions) {
  // Kinds must match exactly, including case. Four patches aim at r2 and none may move it: three
  // have an unknown kind, and the fourth looks for r2 among the image cards.
  const std::vector<NodePositionPatch> patches = {
      {"g1", "generator", 10.5, -20},   {"r1", "result", 30, 40},  {"i1", "image", 50, 60}, {"r2", "", 99, 99},
      {"r2", "Result", 99, 99},         {"r2", "results", 99, 99}, {"r2", "image", 99, 99},  // no image card of that id
      {"gq", "generator", 99, 99},                                                           // another project's card
      {"missing", "generator", 99, 99},
  };
  // The save succeeds although six of the nine patches match nothing; such patches are skipped,
  // not reported.
  ASSERT_TRUE(store->save_canvas_layout("p", CanvasViewport{1.5, -2, 0.25}, patches));
  // Numbers are stored as reals, so the given -2 comes back as -2.0.
  EXPECT_EQ(viewport(), R"({"x":1.5,"y":-2.0,"zoom":0.25})");
  EXPECT_EQ(pos("generator_cards", "g1"), "10.5,-20.0,1");
  EXPECT_EQ(pos("result_cards", "r1"), "30.0,40.0,1");
  EXPECT_EQ(pos("canvas_image_cards", "i1"), "50.0,60.0,1");
  EXPECT_EQ(pos("result_cards", "r2"), "1.0,1.0,0");
  EXPECT_EQ(pos("generator_cards", "gq"), "1.0,1.0,0");
  EXPECT_EQ(scalar("SELECT revision || status FROM result_cards WHERE id = 'r1'"), "5queued")
      << "a position is no status change";
}

TEST_F(CanvasLayout, AFailingPatchUndoesTheWholeSave) {
  // Blocks r3 alone, the third of five patches, so there are patches before and after the failure.
  // ABORT undoes just the failing statement and keeps the transaction open, so the store has to
  // roll back the rest itself.
  exec(
      "CREATE TRIGGER block BEFORE UPDATE OF pos_x ON result_cards WHEN NEW.id = 'r3'"
      " BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
  const std::string before = viewport();
  const std::vector<NodePositionPatch> patches = {
      {"g1", "generator", 10, 10}, {"r1", "result", 20, 20}, {"r3", "result", 30, 30},
      {"r2", "result", 40, 40},    {"i1", "image", 50, 50},
  };
  auto r = store->save_canvas_layout("p", CanvasViewport{7, 7, 1}, patches);
  ASSERT_FALSE(r);
  // The trigger's message reaches the caller as the text of the storage error.
  EXPECT_EQ(r.error(), AppError::storage("blocked"));
  EXPECT_EQ(viewport(), before);
  EXPECT_EQ(scalar("SELECT updated_at FROM projects WHERE id = 'p'"), "0");
  // g1 and r1 stand before r3 in the list and must be back at their old place, with their old
  // time.
  EXPECT_EQ(pos("generator_cards", "g1"), "1.0,1.0,0");
  EXPECT_EQ(pos("result_cards", "r1"), "1.0,1.0,0");
  // The connection is usable afterwards: no transaction was left open.
  ASSERT_TRUE(store->save_canvas_layout("p", std::nullopt, std::vector<NodePositionPatch>{{"r1", "result", 2, 2}}));
  // The trigger still exists but fires for r3 only, so r1 can be moved.
  EXPECT_EQ(pos("result_cards", "r1"), "2.0,2.0,1");
}

}  // namespace
}  // namespace vantoro
