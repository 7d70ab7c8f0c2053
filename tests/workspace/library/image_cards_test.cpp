// Canvas image cards: stored file, ratio, title, placement, the seeded mark,
// clean-up of a file whose card was never inserted; both promotions with
// their checks in order and the values the new card gets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "library_fixture.hpp"
#include "workspace/files/managed_files.hpp"
#include "workspace/library/library.hpp"

namespace vantoro {
namespace {

// Opens in binary mode so that no platform translates line ends and the comparison is byte for
// byte. A file that can't be opened reads as empty, which then fails against the expected bytes.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImageCards : public test::LibraryStore {
 protected:
  // The base set-up comes first because it opens the store that first_project_id asks.
  void SetUp() override {
    LibraryStore::SetUp();
    project = first_project_id();
  }
  std::string project;
};

// Checks that ratio and size come from the image bytes, as the call is given neither, and that the
// card returned by the create equals the one read back.
TEST_F(ImageCards, StoresTheBytesAndTakesRatioAndSizeFromTheImage) {
  struct Case {
    std::uint32_t w, h;
    const char* ratio;
  };
  // The square image has no ratio of its own among the expected ones and is filed as 3:4.
  const Case cases[] = {{1920, 1080, "16:9"}, {1080, 1920, "9:16"}, {1000, 1000, "3:4"}, {1200, 900, "4:3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    const auto png = test::make_png(c.w, c.h);
    // A y of 5000 times the width, for example 5400000 for the second image, keeps the cards far
    // apart, so none lands on another.
    auto card = store->create_canvas_image_card(project, "图", 0.0, 5000.0 * c.w, png);
    ASSERT_TRUE(card) << card.error().message;
    EXPECT_EQ(card->aspect_ratio, c.ratio);
    EXPECT_EQ(card->natural_width, c.w);
    EXPECT_EQ(card->natural_height, c.h);
    const std::filesystem::path file = path_from_stored_text(card->local_file_path);
    // The path is turned back from its stored text before it is compared, so the check does not
    // depend on how the text is written.
    EXPECT_EQ(file.parent_path(), data_root() / "uploads");
    const std::string name = file.filename().string();
    // "img_" and ".png" are 4 characters each around a 32-character middle, 40 in all.
    EXPECT_TRUE(name.starts_with("img_") && name.ends_with(".png") && name.size() == 4 + 32 + 4) << name;
    // The upload is stored as it came, not encoded again.
    EXPECT_EQ(read_file(file), png);
    EXPECT_TRUE(card->id.starts_with("imgcard_"));
    auto read = store->get_canvas_image_card(card->id);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, *card);
  }
}

// Trimming takes the ideographic space U+3000 as a blank too, and a title with nothing left gets
// the default.
TEST_F(ImageCards, TitleIsTrimmedCutOrDefaulted) {
  const std::string fifty(50, 'a');
  struct Case {
    std::string given;
    std::string stored;
  };
  // The last case fixes the order of trim and cut. Trimmed first, 45 letters are cut to 40; cut
  // first, the leading blank would take one of the 40 places and leave 39 letters.
  const Case cases[] = {
      {" \u3000 ", "本地参考图"},
      {"  封面  ", "封面"},
      {fifty, std::string(40, 'a')},
      {"\u3000" + std::string(45, 'x') + "\u3000", std::string(40, 'x')},
  };
  const auto png = test::make_png(16, 16);
  for (const Case& c : cases) {
    auto card = store->create_canvas_image_card(project, c.given, std::nullopt, std::nullopt, png);
    ASSERT_TRUE(card) << card.error().message;
    EXPECT_EQ(card->title, c.stored);
  }
}

TEST_F(ImageCards, PlacementAndTheSeededMark) {
  // The old time makes the renewal visible in the query after the first card.
  exec("UPDATE projects SET updated_at = 1 WHERE id = '" + project + "'");
  const auto square = test::make_png(1000, 1000);  // 280 x 408 on the canvas

  // Without a position, the first card of an empty canvas goes to the corner at 80, 80.
  auto first = store->create_canvas_image_card(project, "a", std::nullopt, std::nullopt, square);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->pos_x, 80.0);
  EXPECT_EQ(first->pos_y, 80.0);
  // Reads two flags as one text: the project is marked as seeded, and its updated_at equals the
  // card's created_at, so both carry the same time.
  EXPECT_EQ(rows("SELECT seeded_initial_card, updated_at = " + std::to_string(first->created_at) +
                 " FROM projects WHERE id = '" + project + "'"),
            "1|1");

  struct Case {
    const char* what;
    std::optional<double> x, y;
    double want_x, want_y;
  };
  // Cards stay on the canvas from case to case, so the order matters. The first ends at y 512,
  // since 8 * 48 would give 464, short of the needed 512. Its bottom edge, 920, is what the last
  // case builds on: 920 + 64 = 984. The card in free space ends at 357.5 and does not count as the
  // lowest.
  const Case cases[] = {
      // Over the first card (80..360 × 80..488): pushed down to the first
      // multiple of 48 at which 80 + 408 + 24 <= y.
      {"requested over a card", 100.0, 80.0, 100.0, 80.0 + 9 * 48},
      {"requested in free space", 2000.0, -50.5, 2000.0, -50.5},
      // Only one coordinate: placed as without a position, 64 below the
      // lowest bottom edge.
      {"only x", 3000.0, std::nullopt, 80.0, 80.0 + 9 * 48 + 408 + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto card = store->create_canvas_image_card(project, "b", c.x, c.y, square);
    ASSERT_TRUE(card) << card.error().message;
    EXPECT_EQ(card->pos_x, c.want_x);
    EXPECT_EQ(card->pos_y, c.want_y);
  }
}

// Covers two points of failure: bytes refused as an image, and a valid image whose row can't be
// inserted. One count at the end covers both.
TEST_F(ImageCards, RefusedOrUninsertedUploadsLeaveNoFile) {
  auto refused =
      store->create_canvas_image_card(project, "t", std::nullopt, std::nullopt, std::vector<std::uint8_t>(15, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::validation("图片文件为空或已损坏"));

  // The database refuses a card of a project that does not exist; its file
  // is removed again.
  auto orphan =
      store->create_canvas_image_card("proj_missing", "t", std::nullopt, std::nullopt, test::make_png(16, 16));
  ASSERT_FALSE(orphan);
  // The project is not looked up beforehand with a not-found answer; the failed insert comes back
  // as a storage error.
  EXPECT_EQ(orphan.error().kind, AppErrorKind::Storage);
  EXPECT_EQ(files_in("uploads"), 0u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM canvas_image_cards"), 0);
}

// Reading a missing card is an error, but deleting one succeeds, so a delete can be repeated.
TEST_F(ImageCards, GetAndDelete) {
  auto missing = store->get_canvas_image_card("imgcard_missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found("画布图片卡不存在"));

  auto card = store->create_canvas_image_card(project, "t", std::nullopt, std::nullopt, test::make_png(16, 16));
  ASSERT_TRUE(card);
  EXPECT_TRUE(store->delete_canvas_image_card("imgcard_missing"));
  EXPECT_TRUE(store->delete_canvas_image_card(card->id));
  EXPECT_FALSE(store->get_canvas_image_card(card->id));
  // Deleting the card leaves its image on disk, unlike the failed insert above. The path is still
  // known from the card returned by the create.
  EXPECT_TRUE(std::filesystem::exists(path_from_stored_text(card->local_file_path)));
}

// A generator card with one batch of three results at x 556, 868 and 1180.
class Promotion : public ImageCards {
 protected:
  // Builds the state both promotions start from. The parameters are set to values that differ from
  // those a derived card gets, so a test can tell a carried value from a reset one.
  void SetUp() override {
    ImageCards::SetUp();
    GeneratorCardParams params = default_generator_card_params();
    params.main_title = "主标题";
    params.persona_image_path = "/personas/me.png";
    params.ref_template_title = "原模板";
    params.subject_pop_fx = "pop_out";
    params.replace_bg_enabled = true;
    params.aspect_ratios = {"3:4", "16:9", "9:16"};
    auto gen = store->create_generator_card(project, "viral_cover_recreate_v1", 80.0, 80.0, params);
    ASSERT_TRUE(gen) << gen.error().message;
    generator = gen->id;
    auto batch = store->create_generation_batch(generator, "viral_cover_recreate_v1", true, "2K",
                                                "gpt-image-2-6/sunburst-image-to-image", "2K", "prompt", params,
                                                params.aspect_ratios);
    ASSERT_TRUE(batch) << batch.error().message;
    // The loop below indexes three jobs, so a wrong count has to stop here.
    ASSERT_EQ(batch->jobs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      results.push_back(batch->jobs[static_cast<std::size_t>(i)].card->id);
      // Spreads the results as a canvas would show them: 556, 868 and 1180 for i of 0, 1 and 2.
      exec("UPDATE result_cards SET pos_x = " + std::to_string(556 + 312 * i) + ", pos_y = 80 WHERE id = '" +
           results.back() + "'");
    }
    cover = data_root() / "covers" / "cover_1.png";
    // Three bytes of text are enough, because promotion only needs the file to exist. The
    // temporary stream is closed at the end of the statement.
    std::ofstream(cover) << "png";
    // Only the second result gets a file, which makes it the one that can be promoted; the first
    // keeps no path and serves the refusal test.
    exec("UPDATE result_cards SET local_file_path = '" + cover.string() + "' WHERE id = '" + results[1] + "'");
    expected_params = params;
  }
  std::string generator;
  // In the order of the requested ratios, so results[1] is the 16:9 one.
  std::vector<std::string> results;
  std::filesystem::path cover;
  GeneratorCardParams expected_params;
};

TEST_F(Promotion, ResultCardChecksComeInTheirOrder) {
  const std::string gone_file = (data_root() / "covers" / "gone.png").string();
  // The third result gets a path whose file was never written, which separates "no path" from
  // "path without a file".
  exec("UPDATE result_cards SET local_file_path = '" + gone_file + "' WHERE id = '" + results[2] + "'");
  struct Case {
    std::string id;
    AppError error;
  };
  // Each case gets one check further than the one before: no such card, a card without a file
  // path, a path whose file is gone.
  const Case cases[] = {
      {"res_missing", AppError::not_found("结果卡不存在")},
      {results[0], AppError::validation("仅已生成成功且本地原图存在的结果卡可衍生新生成卡")},
      {results[2], AppError::not_found("该结果图的本地文件已从历史成片库清理，无法继续衍生")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = store->promote_result_card(c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The job row is what the new card's parameters come from.
  exec("DELETE FROM generation_jobs WHERE result_card_id = '" + results[1] + "'");
  // results[1] has a path and an existing file, so it passes the checks above and fails only for
  // want of its job row.
  auto no_job = store->promote_result_card(results[1]);
  ASSERT_FALSE(no_job);
  EXPECT_EQ(no_job.error(), AppError::not_found("未找到源批次快照"));
  // Still just the card from the set-up: none of the four refusals has inserted one.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM generator_cards"), 1);
}

TEST_F(Promotion, ResultCardGivesARetitleCardBesideItsBatch) {
  auto card = store->promote_result_card(results[1]);
  ASSERT_TRUE(card) << card.error().message;
  EXPECT_EQ(card->workflow_id, "cover_retitle_rebg_v1");
  EXPECT_EQ(card->source_result_card_id, results[1]);
  // Measured from the batch's rightmost result at 1180, not from the promoted one at 868, so the
  // new card clears the whole row: 1180 + 280 + 84 = 1544.
  EXPECT_EQ(card->pos_x, 1180.0 + 280 + 84);
  EXPECT_EQ(card->pos_y, 80.0);

  // Starts from the batch's parameters and changes only what a derived card gets anew. Title and
  // persona image must therefore carry over, while the ratio list shrinks to the source's own
  // ratio.
  GeneratorCardParams want = expected_params;
  want.ref_image_source = cover.string();
  want.ref_template_title = "上一轮结果图衍生";
  want.aspect_ratios = {"16:9"};
  want.subject_pop_fx = "keep_original";
  want.replace_bg_enabled = false;
  EXPECT_EQ(card->params, want);

  // Deleting the source leaves the derived card as it is.
  ASSERT_TRUE(store->delete_result_card(results[1]));
  // The link is kept as plain text after the row it names is gone, so a reader of the card can't
  // count on finding its source.
  auto kept = store->get_generator_card(card->id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->source_result_card_id, results[1]);
}

TEST_F(Promotion, ImageCardChecksAndRatiosFromTheSettings) {
  auto missing = store->promote_image_card("imgcard_missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::not_found("画布图片卡不存在"));

  // The wide image has the ratio 16:9, which the cases below expect whenever the settings offer
  // nothing usable. At x 3000 it is clear of the other cards.
  auto image = store->create_canvas_image_card(project, "参考", 3000.0, 80.0, test::make_png(1920, 1080));
  ASSERT_TRUE(image) << image.error().message;

  struct Case {
    bool customised;
    const char* stored_ratios;
    std::vector<std::string> want;
  };
  // The stored list counts only if it is marked as customised and not empty. The first case has a
  // list without the mark and the last a mark without a list; both fall back to the image's 16:9.
  const Case cases[] = {
      {false, R"(["3:4","16:9"])", {"16:9"}},
      {true, R"(["3:4","16:9"])", {"3:4", "16:9"}},
      {true, "[]", {"16:9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_ratios);
    exec(std::string("UPDATE app_settings SET has_customized_ratios = ") + (c.customised ? "1" : "0") +
         ", preferred_ratios_json = '" + c.stored_ratios + "'");
    // The same image is promoted once per case, and an earlier promotion does not block the next.
    auto card = store->promote_image_card(image->id);
    ASSERT_TRUE(card) << card.error().message;
    EXPECT_EQ(card->workflow_id, "viral_cover_recreate_v1");
    // The field holds the image card's id here, so despite its name it does not always point at a
    // result card.
    EXPECT_EQ(card->source_result_card_id, image->id);
    EXPECT_EQ(card->pos_x, 3000.0 + 364);
    // An image has no batch to inherit from, so the base is the default parameters, with the
    // image's stored path and title filled in.
    GeneratorCardParams want = default_generator_card_params();
    want.ref_image_source = image->local_file_path;
    want.ref_template_title = "参考";
    want.aspect_ratios = c.want;
    EXPECT_EQ(card->params, want);
  }

  // The row stays and only the file goes, so the refusal shows that the disk is looked at on each
  // promotion.
  std::filesystem::remove(path_from_stored_text(image->local_file_path));
  auto gone = store->promote_image_card(image->id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), AppError::not_found("该图片卡对应的本地图片文件不存在，无法衍生生成卡"));
}

}  // namespace
}  // namespace vantoro
