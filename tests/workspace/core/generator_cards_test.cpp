// Generator cards: placement, parameter completion, read, update, delete.
#include <gtest/gtest.h>

#include "model/json_writer.hpp"
#include "store_fixture.hpp"

namespace vantoro {
namespace {

class GeneratorCards : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    add_project("p");
    add_project("q");
  }
  // One ratio by default, so cards are not completed from the settings unless a test passes an
  // empty list.
  static GeneratorCardParams params_with_ratios(std::vector<std::string> ratios = {"3:4"}) {
    GeneratorCardParams p;
    p.aspect_ratios = std::move(ratios);
    return p;
  }
  // A failed creation is recorded and an empty card returned, so the calling test runs on and
  // reports its own mismatches as well.
  GeneratorCard create(std::optional<double> x, std::optional<double> y, std::string workflow = "other",
                       GeneratorCardParams params = params_with_ratios(), std::string project = "p") {
    auto c = store->create_generator_card(project, workflow, x, y, std::move(params));
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    return c ? *c : GeneratorCard{};
  }
};

TEST_F(GeneratorCards, Placement) {
  struct Case {
    const char* name;
    std::string existing;
    std::optional<double> x, y;
    std::string workflow;
    double want_x, want_y;
  };
  const std::string short_card_at_80 = "INSERT INTO generator_cards VALUES ('e1','p','other',NULL,80,80,'{}',0,0);";
  const std::string tall_card_at_80 =
      "INSERT INTO generator_cards VALUES ('e1','p','viral_cover_recreate_v1',NULL,80,80,'{}',0,0);";
  // A card at -700 would put the next one at -700 + 654 = -46, using the distance from the
  // short-card case. The expected 80 shows that an automatic position does not go above the
  // starting height.
  const std::string nodes_above_16 =
      "INSERT INTO generator_cards VALUES ('e1','p','other',NULL,0,-700,'{}',0,0);"
      "INSERT INTO canvas_image_cards (id, project_id, natural_width, natural_height, local_file_path, pos_x, pos_y,"
      " created_at, updated_at) VALUES ('i1','p',0,0,'/f',0,-520,0,0);";
  const std::string other_project_only = "INSERT INTO generator_cards VALUES ('e1','q','other',NULL,80,80,'{}',0,0);";
  // Without a full position the new card goes below the existing one: 80 + 654 = 734 for the short
  // card and 80 + 774 = 854 for the tall one. A requested position that collides moves down in
  // steps instead: 80 + 16 * 48 = 848. The two rules therefore give different heights over the
  // same tall card.
  const std::vector<Case> cases = {
      {"empty project, no position", "", {}, {}, "other", 80, 80},
      {"below a short card", short_card_at_80, {}, {}, "other", 80, 734},
      {"below a tall card", tall_card_at_80, {}, {}, "other", 80, 854},
      {"every bottom edge above 16", nodes_above_16, {}, {}, "other", 80, 80},
      {"only x given counts as none", short_card_at_80, 500.0, {}, "other", 80, 734},
      {"only y given counts as none", short_card_at_80, {}, 900.0, "other", 80, 734},
      {"requested on an empty project stays", "", 80.0, 80.0, "viral_cover_recreate_v1", 80, 80},
      {"requested over a tall card: pushed down in steps of 48", tall_card_at_80, 80.0, 80.0, "other", 80, 848},
      {"requested clear of the others stays", tall_card_at_80, 504.0, 80.0, "other", 504, 80},
      {"another project's cards do not count", other_project_only, 80.0, 80.0, "other", 80, 80},
  };
  for (const Case& c : cases) {
    // Both tables are emptied because the card created in the previous case would count as an
    // obstacle in this one.
    exec("DELETE FROM generator_cards; DELETE FROM canvas_image_cards;" + c.existing);
    const GeneratorCard card = create(c.x, c.y, c.workflow);
    EXPECT_EQ(card.pos_x, c.want_x) << c.name;
    EXPECT_EQ(card.pos_y, c.want_y) << c.name;
    // Checks the stored row as well as the returned card. std::to_string writes six decimals, so
    // 734 is compared as 734.000000.
    EXPECT_EQ(scalar("SELECT pos_y FROM generator_cards WHERE id = '" + card.id + "'"), std::to_string(c.want_y))
        << c.name;
  }
}

TEST_F(GeneratorCards, CreatedRowMarksTheProject) {
  // Cleared for both projects, so that p shows the change and q shows that it stays within one
  // project.
  exec("UPDATE projects SET updated_at = 0, seeded_initial_card = 0");
  GeneratorCardParams params = params_with_ratios({"16:9", "3:4"});
  params.main_title = "标题";
  auto card = store->create_generator_card("p", "viral_cover_recreate_v1", std::nullopt, std::nullopt, params,
                                           std::string("res_src"));
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_TRUE(card->id.starts_with("gen_"));
  // The prefix "gen_" takes 4 characters and leaves 32 for the rest of the id.
  EXPECT_EQ(card->id.size(), 36u);
  EXPECT_EQ(card->project_id, "p");
  EXPECT_EQ(card->source_result_card_id, "res_src");
  EXPECT_EQ(card->params, params);
  EXPECT_EQ(card->created_at, card->updated_at);
  // The column holds exactly what the serializer writes, so a change in key order or number format
  // would show here.
  EXPECT_EQ(scalar("SELECT params_json FROM generator_cards"), to_json_text(params));
  EXPECT_EQ(scalar("SELECT seeded_initial_card FROM projects WHERE id = 'p'"), "1");
  // Card and project get the same timestamp, not two separate readings of the clock.
  EXPECT_EQ(scalar("SELECT updated_at FROM projects WHERE id = 'p'"), std::to_string(card->created_at));
  EXPECT_EQ(scalar("SELECT seeded_initial_card FROM projects WHERE id = 'q'"), "0");
  auto read = store->get_generator_card(card->id);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *card);
}

TEST_F(GeneratorCards, ParametersAreCompletedFromPersonaAndSettings) {
  // No default persona yet.
  GeneratorCardParams none = params_with_ratios({});
  // Cleared explicitly, because completion depends on the path being absent and not merely empty.
  none.persona_image_path.reset();
  EXPECT_EQ(create({}, {}, "other", none).params.persona_image_path, std::nullopt);
  EXPECT_EQ(create({}, {}, "other", none).params.aspect_ratios, std::vector<std::string>{"3:4"});

  // per_def is the one to be picked although per_old is inserted first: the default persona
  // counts, not the order of the rows.
  exec(
      "INSERT INTO personas VALUES ('per_old', 'a', '/p/old.png', 0, 9);"
      "INSERT INTO personas VALUES ('per_def', 'b', '/p/def.png', 1, 1);");
  exec(R"(UPDATE app_settings SET preferred_ratios_json = '["16:9","9:16"]')");
  struct Case {
    const char* name;
    std::optional<std::string> persona;
    std::vector<std::string> ratios;
    std::optional<std::string> want_persona;
    std::vector<std::string> want_ratios;
  };
  // Absent and empty differ for the persona: nullopt is filled from the default persona, while an
  // empty string is kept as a choice of none. For ratios, an empty list is what asks for
  // completion.
  const Case cases[] = {
      {"absent persona and ratios are filled", std::nullopt, {}, "/p/def.png", {"16:9", "9:16"}},
      {"an empty persona path stays", std::string(""), {"4:3"}, "", {"4:3"}},
      {"a given persona path stays", std::string("/x.png"), {"4:3", "3:4"}, "/x.png", {"4:3", "3:4"}},
  };
  for (const Case& c : cases) {
    GeneratorCardParams p = params_with_ratios(c.ratios);
    p.persona_image_path = c.persona;
    for (const char* wf : {"viral_cover_recreate_v1", "cover_retitle_rebg_v1"}) {
      const GeneratorCard card = create({}, {}, wf, p);
      EXPECT_EQ(card.params.persona_image_path, c.want_persona) << c.name;
      EXPECT_EQ(card.params.aspect_ratios, c.want_ratios) << c.name;
      // The completed parameters are stored, not just returned, so a later read gives the same
      // values.
      EXPECT_EQ(store->get_generator_card(card.id)->params, card.params) << c.name;
    }
  }
  // With neither given nor preferred ratios, the last resort is the single ratio 3:4.
  exec("UPDATE app_settings SET preferred_ratios_json = '[]'");
  EXPECT_EQ(create({}, {}, "other", params_with_ratios({})).params.aspect_ratios, std::vector<std::string>{"3:4"});
}

TEST_F(GeneratorCards, UnreadableStoredParametersLoadAsDefaults) {
  // Broken JSON, an array in place of an object, a repeated key, and text after the closing brace.
  // Each must give a full set of defaults and not a partly read card.
  const char* texts[] = {"{", R"([" ", null, null, 5])", R"({"mainTitle":"a","mainTitle":"b"})", "{} x"};
  for (const char* t : texts) {
    {
      // The inner block releases the lock before get_generator_card, which needs the same lock.
      auto g = store->lock_conn();
      // The text is bound as a parameter, so its quotes need no escaping, and OR REPLACE reuses
      // the same card id for each text.
      ASSERT_TRUE(
          g->conn().execute("INSERT OR REPLACE INTO generator_cards VALUES ('g', 'p', 'w', NULL, 1, 2, ?1, 3, 4)", t));
    }
    auto card = store->get_generator_card("g");
    ASSERT_TRUE(card) << t << ": " << card.error().message;
    EXPECT_EQ(card->params, default_generator_card_params()) << t;
  }
  // A blob in place of text is treated differently from bad JSON: the read fails with a storage
  // error and does not fall back to the defaults.
  exec("UPDATE generator_cards SET params_json = x'7b7d' WHERE id = 'g'");
  auto blob = store->get_generator_card("g");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().kind, AppErrorKind::Storage);
}

TEST_F(GeneratorCards, UpdateReplacesWorkflowAndParametersAndMayRememberRatios) {
  const GeneratorCard card = create(300.0, 400.0, "other");
  // Creation stamps both times, so they are set to 0 to make a later write visible.
  exec("UPDATE generator_cards SET updated_at = 0; UPDATE projects SET updated_at = 0");
  // Both settings in one string, so a single comparison covers the list and its flag.
  const std::string settings_before = scalar("SELECT preferred_ratios_json || has_customized_ratios FROM app_settings");

  GeneratorCardParams next = params_with_ratios({"16:9", "3:4"});
  next.persona_image_path.reset();  // stored as given, no completion
  auto no_remember = store->update_generator_card(card.id, "viral_cover_recreate_v1", next, false);
  ASSERT_TRUE(no_remember) << no_remember.error().message;
  EXPECT_EQ(no_remember->workflow_id, "viral_cover_recreate_v1");
  EXPECT_EQ(no_remember->params, next);
  // An update has no position argument, so the card must stay where it was created.
  EXPECT_EQ(no_remember->pos_x, 300);
  EXPECT_EQ(no_remember->pos_y, 400);
  EXPECT_EQ(no_remember->created_at, card.created_at);
  EXPECT_NE(no_remember->updated_at, 0);
  EXPECT_EQ(scalar("SELECT updated_at FROM projects WHERE id = 'p'"), "0") << "the project is not touched";
  EXPECT_EQ(scalar("SELECT preferred_ratios_json || has_customized_ratios FROM app_settings"), settings_before);

  // Remembering is asked for, but an empty list must not overwrite the stored preference or set
  // the flag.
  auto empty_ratios = store->update_generator_card(card.id, "w", params_with_ratios({}), true);
  ASSERT_TRUE(empty_ratios);
  EXPECT_EQ(scalar("SELECT preferred_ratios_json || has_customized_ratios FROM app_settings"), settings_before);

  // With ratios present, the list is saved in the given order and the flag marks it as the user's
  // own.
  auto remember = store->update_generator_card(card.id, "w", next, true);
  ASSERT_TRUE(remember);
  EXPECT_EQ(scalar("SELECT preferred_ratios_json FROM app_settings"), R"(["16:9","3:4"])");
  EXPECT_EQ(scalar("SELECT has_customized_ratios FROM app_settings"), "1");
}

TEST_F(GeneratorCards, DeleteCascadesToBatchesAndResultCardsOnly) {
  const GeneratorCard card = create({}, {});
  // The batch and the result card both name the generator card and go with it. The job names the
  // batch and the result card too, yet has to outlive them; the history cover names only the
  // project.
  exec(
      "INSERT INTO generation_batches (id, project_id, generator_card_id, workflow_id, batch_index, quality_tier,"
      " bound_model, prompt_snapshot, params_snapshot_json, created_at) VALUES ('b','p','" +
      card.id +
      "','w',1,'2K','m','','{}',0);"
      "INSERT INTO result_cards (id, job_id, project_id, batch_id, generator_card_id, aspect_ratio, pos_x, pos_y,"
      " status, created_at, updated_at) VALUES ('r','j','p','b','" +
      card.id +
      "','3:4',0,0,'queued',0,0);"
      "INSERT INTO generation_jobs (id, result_card_id, batch_id, project_id_snapshot, project_name_snapshot,"
      " workflow_id, requires_persona, aspect_ratio, quality_tier, bound_model, resolution, title_snapshot,"
      " params_snapshot_json, status, created_at, updated_at)"
      " VALUES ('j','r','b','p','P','w',1,'3:4','2K','m','2K','t','{}','queued',0,0);"
      "INSERT INTO history_covers VALUES ('h','p','P','w','3:4','2K','t','/c.png',NULL,0);");
  ASSERT_TRUE(store->delete_generator_card(card.id));
  EXPECT_EQ(count("generator_cards"), 0);
  EXPECT_EQ(count("generation_batches"), 0);
  EXPECT_EQ(count("result_cards"), 0);
  // The job keeps its row after its result card and batch are gone.
  EXPECT_EQ(count("generation_jobs"), 1);
  EXPECT_EQ(count("history_covers"), 1);
  EXPECT_TRUE(store->delete_generator_card(card.id)) << "deleting again succeeds";
}

TEST_F(GeneratorCards, CardForAMissingProjectWritesNothing) {
  auto r = store->create_generator_card("proj_missing", "w", std::nullopt, std::nullopt, params_with_ratios());
  ASSERT_FALSE(r);
  // The text is SQLite's own foreign key message, so the insert itself is what refuses the missing
  // project.
  EXPECT_EQ(r.error(), AppError::storage("FOREIGN KEY constraint failed"));
  EXPECT_EQ(count("generator_cards"), 0);
}

}  // namespace
}  // namespace vantoro
