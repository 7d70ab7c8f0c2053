// The builtin catalog and seed list forms, and the four builtin files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "model/catalog.hpp"
#include "model/seed.hpp"

namespace vantoro {
namespace {

// The failure text without its position (positions are checked with the
// shared text rules); a text failure must carry one.
template <typename R>
std::string error_of(const ReadResult<R>& r) {
  // A read that should have failed yields this marker, so the comparison with the expected error
  // fails and shows why.
  if (r) return "<read>";
  // The regex is built once and anchored at the end, so only a closing position is cut off and the
  // same words inside a message would stay.
  static const std::regex kPosition(" at line [0-9]+ column [0-9]+$");
  // A message without a position gets a prefix that none of the expected texts has, which makes
  // the missing position itself fail the test.
  if (!std::regex_search(r.error(), kPosition)) return "no position: " + r.error();
  return std::regex_replace(r.error(), kPosition, "");
}

const std::string kTier2K = R"({"model":"m","resolution":"2K"})";
// The body is the member list without braces; the result is a list holding that one object.
std::string workflow(const std::string& body) { return "[{" + body + "}]"; }

TEST(CatalogReaders, Workflows) {
  // The 2K tier is written as an object and the 1K tier as an array in field order, so
  // `["m1","1K"]` must give the same spec as naming model and resolution.
  const std::string ok = R"("workflow_id":"w","title":{"a":[1]},"requires_persona":true,"quality_models":{"2K":)" +
                         kTier2K + R"(,"1K":["m1","1K"]},"default_quality":"2K","aspect_ratios":["3:4"])";
  auto list = workflow_definition_list_from_json(workflow(ok));
  ASSERT_TRUE(list.has_value()) << list.error();
  // The size is asserted before indexing, since reading element 0 of an empty list would be
  // undefined.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].quality_models.at("1K"), (WorkflowQualitySpec{"m1", "1K"}));
  EXPECT_TRUE((*list)[0].requires_persona);

  // A tier repeated in one object keeps its later definition.
  auto repeated = workflow_definition_list_from_json(
      workflow(R"("workflow_id":"w","requires_persona":false,"quality_models":{"2K":{"model":"a","resolution":"2K"},)"
               R"("2K":{"model":"b","resolution":"2K"}},"default_quality":"2K")"));
  // Tiers are map entries, so a repeat replaces the earlier one and model `b` wins. Record fields
  // follow another rule: a repeated `workflow_id` is refused in the rows below.
  EXPECT_EQ(repeated.value()[0].quality_models.at("2K").model, "b");

  // Each row holds one fault and the exact words for it. A record may be an object or an array, so
  // a plain `1` is refused as not being the struct, while `[]` in place of the tier map is refused
  // as a sequence.
  const std::pair<std::string, std::string> bad[] = {
      {workflow(R"("workflow_id":"w","requires_persona":true,"quality_models":{})"), "missing field `default_quality`"},
      {workflow(
           R"("workflow_id":"w","workflow_id":"v","requires_persona":true,"quality_models":{},"default_quality":"2K")"),
       "duplicate field `workflow_id`"},
      {workflow(R"("workflow_id":"w","requires_persona":"yes","quality_models":{},"default_quality":"2K")"),
       R"(invalid type: string "yes", expected a boolean)"},
      {workflow(R"("workflow_id":"w","requires_persona":true,"quality_models":{"2K":["m"]},"default_quality":"2K")"),
       "invalid length 1, expected struct WorkflowQualitySpec with 2 elements"},
      {workflow(R"("workflow_id":"w","requires_persona":true,"quality_models":[],"default_quality":"2K")"),
       "invalid type: sequence, expected a map"},
      {R"({"workflow_id":"w"})", "invalid type: map, expected a sequence"},
      {"[1]", "invalid type: integer `1`, expected struct WorkflowDefinition"},
  };
  for (const auto& [text, err] : bad) EXPECT_EQ(error_of(workflow_definition_list_from_json(text)), err) << text;
}

TEST(CatalogReaders, Models) {
  // Records are given in both forms at both levels. The array form of a model lists model_id,
  // max_ref_images and resolutions in that order, so `["b",0,[]]` is a model with no resolutions.
  auto models = catalog_model_definition_list_from_json(
      R"([{"model_id":"a","is_default":{"x":1},"max_ref_images":16,"resolutions":[{"resolution":"1K","credits":6},)"
      R"({"resolution":"2K","credits":6.0},["4K",3.6]]},["b",0,[]]])");
  ASSERT_TRUE(models.has_value()) << models.error();
  ASSERT_EQ(models->size(), 2u);
  // Credits are doubles, so `6` and `6.0` read to the same value.
  EXPECT_EQ((*models)[0].resolutions, (std::vector<ModelResolutionOption>{{"1K", 6.0}, {"2K", 6.0}, {"4K", 3.6}}));
  EXPECT_TRUE((*models)[1].resolutions.empty());
  EXPECT_EQ((*models)[0].max_ref_images, 16u);

  // max_ref_images takes only numbers written as integers: `16.0` and `1e1` are refused by type
  // although they are whole. `-1` is an integer, so it is refused by value instead.
  const std::pair<std::string, std::string> bad[] = {
      {R"([{"model_id":"a","max_ref_images":16.0,"resolutions":[]}])",
       "invalid type: floating point `16.0`, expected u64"},
      {R"([{"model_id":"a","max_ref_images":1e1,"resolutions":[]}])",
       "invalid type: floating point `10.0`, expected u64"},
      {R"([{"model_id":"a","max_ref_images":-1,"resolutions":[]}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"model_id":"a","max_ref_images":1}])", "missing field `resolutions`"},
      {R"([{"model_id":"a","max_ref_images":1,"resolutions":[{"resolution":"1K","credits":"6"}]}])",
       R"(invalid type: string "6", expected f64)"},
  };
  for (const auto& [text, err] : bad) EXPECT_EQ(error_of(catalog_model_definition_list_from_json(text)), err) << text;
  // The resolution list can also be read on its own, with the same array form and the same length
  // rule as inside a model.
  EXPECT_EQ(model_resolution_option_list_from_json(R"([["1K",1]])").value(),
            (std::vector<ModelResolutionOption>{{"1K", 1.0}}));
  EXPECT_EQ(error_of(model_resolution_option_list_from_json(R"([["1K"]])")),
            "invalid length 1, expected struct ModelResolutionOption with 2 elements");
}

TEST(SeedReaders, Templates) {
  // These are the five required fields without the closing brace, so each row can append one more
  // member and test just that.
  const std::string req =
      R"("template_id":"t","title":"T","native_aspect_ratio":"3:4","local_asset_path":"/builtin/templates/t.webp",)"
      R"("recommended_workflow_id":"viral_cover_recreate_v1")";
  // Here only the required fields and the key `category` are given, and the latter leaves no trace
  // in the record. The absent main title becomes an empty string, the other two fields nullopt.
  auto minimal = seed_builtin_template_list_from_json("[{" + req + R"(,"category":"干货"}])");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ((*minimal)[0], (SeedBuiltinTemplateRaw{"t", "T", "3:4", "/builtin/templates/t.webp",
                                                   "viral_cover_recreate_v1", "", std::nullopt, std::nullopt}));
  // For an optional field null reads like an absent key. example_main_title has a default but is
  // no optional, so null for it is refused in the rows below.
  auto nulls = seed_builtin_template_list_from_json("[{" + req + R"(,"example_sub_title":null,"default_pop_fx":"x"}])");
  EXPECT_EQ(nulls.value()[0].example_sub_title, std::nullopt);
  EXPECT_EQ(nulls.value()[0].default_pop_fx, "x");
  // The array form may stop after the five required elements and the remaining three take their
  // defaults. With four elements it is refused.
  EXPECT_EQ(seed_builtin_template_list_from_json(R"([["a","b","c","d","e"]])").value()[0].recommended_workflow_id, "e");
  EXPECT_TRUE(seed_builtin_template_list_from_json("[]").value().empty());

  // The length message speaks of 8 elements although five are enough, and a ninth is reported as
  // trailing characters. When several required fields are missing, the first in declaration order
  // is named: with only native_aspect_ratio given, that is template_id.
  const std::pair<std::string, std::string> bad[] = {
      {"[{" + req + R"(,"example_main_title":null}])", "invalid type: null, expected a string"},
      {R"([{"native_aspect_ratio":"3:4"}])", "missing field `template_id`"},
      {R"([{"template_id":"t","native_aspect_ratio":"3:4","local_asset_path":"p","recommended_workflow_id":"w"}])",
       "missing field `title`"},
      {"[{" + req + R"(,"title":"again"}])", "duplicate field `title`"},
      {R"([["a","b","c","d"]])", "invalid length 4, expected struct SeedBuiltinTemplateRaw with 8 elements"},
      {R"([["a","b","c","d","e","f",null,null,"x"]])", "trailing characters"},
      {R"(["t"])", R"(invalid type: string "t", expected struct SeedBuiltinTemplateRaw)"},
  };
  for (const auto& [text, err] : bad) EXPECT_EQ(error_of(seed_builtin_template_list_from_json(text)), err) << text;
}

TEST(SeedReaders, Logos) {
  // The first logo is an object with an unknown key `x`, whose nested value is skipped; the second
  // is the array form.
  auto list = seed_builtin_logo_list_from_json(
      R"([{"id":"l","name":"N","keywords":[],"local_asset_path":"/builtin/logos/l.png","x":[{}]},["m","M",["k"],"p"]])");
  ASSERT_TRUE(list.has_value()) << list.error();
  // An empty keyword list is accepted, but leaving the key out is an error, as the first bad row
  // shows.
  EXPECT_TRUE((*list)[0].keywords.empty());
  EXPECT_EQ((*list)[1], (SeedBuiltinLogoRaw{"m", "M", {"k"}, "p"}));
  const std::pair<std::string, std::string> bad[] = {
      {R"([{"id":"l","name":"N","local_asset_path":"p"}])", "missing field `keywords`"},
      {R"([{"id":"l","name":"N","name":"M","keywords":[],"local_asset_path":"p"}])", "duplicate field `name`"},
      {R"([["m","M",["k"]]])", "invalid length 3, expected struct SeedBuiltinLogoRaw with 4 elements"},
      {R"([{"id":"l","name":"N","keywords":[1],"local_asset_path":"p"}])",
       "invalid type: integer `1`, expected a string"},
      {"[7]", "invalid type: integer `7`, expected struct SeedBuiltinLogoRaw"},
  };
  for (const auto& [text, err] : bad) EXPECT_EQ(error_of(seed_builtin_logo_list_from_json(text)), err) << text;
}

// --- The builtin files ---------------------------------------------------

std::string builtin(const std::string& name) {
  // Binary mode keeps the carriage returns on Windows, which the layout check depends on. A file
  // that cannot be opened gives an empty string, and that check then fails at its ending.
  std::ifstream in(std::string(VANTORO_SOURCE_DIR) + "/public/builtin/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An ASSERT here returns from this helper only, so the calling test goes on to its own checks
// after a layout failure.
void expect_crlf_layout(const std::string& text, std::size_t size) {
  EXPECT_EQ(text.size(), size);
  ASSERT_TRUE(text.ends_with("]\r\n"));
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n') {
      // Testing k > 0 first keeps k - 1 from wrapping around when the text begins with a line
      // feed.
      ASSERT_TRUE(k > 0 && text[k - 1] == '\r') << "bare line feed at byte " << k;
    }
  }
}

TEST(BuiltinCatalogs, WorkflowsAndModels) {
  const std::string wf_text = builtin("workflows.json");
  const std::string model_text = builtin("models.json");
  // The exact byte counts mean that an edit to either file, even of blanks alone, needs a new
  // number here.
  expect_crlf_layout(wf_text, 1432);
  expect_crlf_layout(model_text, 5575);
  auto workflows = workflow_definition_list_from_json(wf_text);
  auto models = catalog_model_definition_list_from_json(model_text);
  ASSERT_TRUE(workflows.has_value()) << workflows.error();
  ASSERT_TRUE(models.has_value()) << models.error();

  ASSERT_EQ(workflows->size(), 2u);
  EXPECT_EQ((*workflows)[0].workflow_id, "viral_cover_recreate_v1");
  EXPECT_TRUE((*workflows)[0].requires_persona);
  EXPECT_EQ((*workflows)[1].workflow_id, "cover_retitle_rebg_v1");
  EXPECT_FALSE((*workflows)[1].requires_persona);

  // The order of the models matters as well as their number, because the checks below pick them by
  // index.
  ASSERT_EQ(models->size(), 10u);
  EXPECT_EQ((*models)[0].model_id, "gpt-image-2-6/sunburst-image-to-image");
  std::map<std::string, std::set<std::string>> tiers;
  for (const auto& m : *models) {
    // Gathers the resolution names per model id. A model without resolutions ends up with an empty
    // set and fails the 2K check that follows.
    for (const auto& r : m.resolutions) tiers[m.model_id].insert(r.resolution);
    EXPECT_TRUE(tiers[m.model_id].contains("2K")) << m.model_id;
  }
  EXPECT_FALSE(tiers["kling-4-0/image"].contains("1K"));
  for (const char* no4k :
       {"seedream/5-5-image-to-image", "seedream/5-flash-image-to-image", "flux-2/pro-image-to-image"}) {
    EXPECT_FALSE(tiers[no4k].contains("4K")) << no4k;
  }
  // Exact comparison of doubles works here because `3.6` in the file and in the source both round
  // to the same nearest double.
  EXPECT_EQ((*models)[4].resolutions[0].credits, 3.6);
  EXPECT_EQ((*models)[6].max_ref_images, 9u);
  // The workflows' tiers name only the first two models, with a tier each model offers.
  for (const auto& w : *workflows) {
    EXPECT_EQ(w.default_quality, "2K");
    // The expected ids are taken from the model list, so a change in the order of the first two
    // models changes what the workflows must name. at() throws on a missing tier instead of adding
    // an empty one.
    EXPECT_EQ(w.quality_models.at("2K"), (WorkflowQualitySpec{(*models)[0].model_id, "2K"}));
    EXPECT_EQ(w.quality_models.at("1K"), (WorkflowQualitySpec{(*models)[1].model_id, "1K"}));
  }
}

TEST(BuiltinCatalogs, TemplatesAndLogos) {
  const std::string tpl_text = builtin("templates.json");
  const std::string logo_text = builtin("logos.json");
  // Each text is given its own size, so for these two files the helper tests the line ends and the
  // closing bracket, and their length may change freely.
  expect_crlf_layout(tpl_text, tpl_text.size());
  expect_crlf_layout(logo_text, logo_text.size());
  auto templates = seed_builtin_template_list_from_json(tpl_text);
  auto logos = seed_builtin_logo_list_from_json(logo_text);
  ASSERT_TRUE(templates.has_value()) << templates.error();
  ASSERT_TRUE(logos.has_value()) << logos.error();

  ASSERT_EQ(templates->size(), 6u);
  for (std::size_t k = 0; k < templates->size(); ++k) {
    const auto& t = (*templates)[k];
    // Ids follow the position in the file, starting at tpl_cutout_001 for k = 0. The two fixed
    // zeros suit numbers up to 9.
    EXPECT_EQ(t.template_id, "tpl_cutout_00" + std::to_string(k + 1));
    EXPECT_EQ(t.local_asset_path, "/builtin/templates/" + t.template_id + ".webp");
    EXPECT_EQ(t.native_aspect_ratio, "3:4");
    EXPECT_EQ(t.recommended_workflow_id, "viral_cover_recreate_v1");
    // Comparing an optional with a text is false when it is empty, so this also requires the field
    // to be present.
    EXPECT_EQ(t.default_pop_fx, "keep_original");
    EXPECT_FALSE(t.example_main_title.empty());
    EXPECT_TRUE(t.example_sub_title.has_value());
  }

  ASSERT_EQ(logos->size(), 65u);
  EXPECT_EQ(logos->front().id, "logo_doubao_work");
  EXPECT_EQ(logos->back().id, "logo_notion");
  // The sets live across the whole loop, so repeats are found between logos and not just within
  // one.
  std::set<std::string> ids, keywords;
  std::size_t keyword_count = 0, variants = 0;
  for (const auto& l : *logos) {
    // insert() reports false in `second` when the id is already there, which is how a duplicate
    // shows up.
    EXPECT_TRUE(ids.insert(l.id).second) << l.id;
    EXPECT_EQ(l.local_asset_path, "/builtin/logos/" + l.id + ".png");
    EXPECT_GE(l.keywords.size(), 1u) << l.id;
    EXPECT_LE(l.keywords.size(), 8u) << l.id;
    // A name with the middle dot is counted as a variant and may have one keyword only. The dot
    // takes two bytes in UTF-8, so it is searched for as a string and not as a char.
    if (l.name.find("·") != std::string::npos) {
      ++variants;
      EXPECT_EQ(l.keywords.size(), 1u) << l.id;
    }
    for (const auto& k : l.keywords) {
      ++keyword_count;
      // A keyword may belong to one logo only, and a repeat within the same logo fails too.
      EXPECT_TRUE(keywords.insert(k).second) << "keyword on two logos: " << k;
      // Only ASCII capitals are ruled out. The bytes of Chinese characters lie outside A to Z
      // whether char is signed or not, so they pass.
      for (char c : k) EXPECT_FALSE(c >= 'A' && c <= 'Z') << k;
    }
  }
  // The totals go with the 65 logos above: adding a logo or a keyword means updating these numbers
  // as well.
  EXPECT_EQ(keyword_count, 123u);
  EXPECT_EQ(variants, 11u);

  // The rows the product fixes, word for word; the others are ours.
  const std::map<std::string, std::vector<std::string>> fixed_rows = {
      {"logo_doubao", {"豆包", "豆包ai", "doubao"}},
      {"logo_doubao_ime", {"豆包输入法"}},
      {"logo_doubao_work", {"豆包工作", "doubaowork", "豆包办公"}},
      {"logo_doubao_work_wordmark", {"豆包工作字标"}},
      {"logo_feishu", {"飞书", "feishu", "lark", "妙搭", "飞书待办"}},
      {"logo_trae", {"trae", "trae cn", "trae国内版"}},
      {"logo_trae_solo", {"trae solo", "trae solo cn"}},
      {"logo_trae_favicon", {"trae官网标"}},
      {"logo_bytedance_seed", {"bytedance seed", "bytedance-seed", "字节seed"}},
      {"logo_chatgpt", {"chatgpt", "openai", "gpt-6", "gpt-5", "gpt-4", "gpt6", "gpt5", "gpt4"}},
      {"logo_codex", {"codex", "openai codex"}},
      {"logo_antigravity", {"antigravity", "anti gravity", "anti-gravity", "google antigravity", "反重力"}},
      {"logo_deepseek_harness", {"deepseek harness", "harness"}},
      {"logo_pi", {"pi框架", "pi开源"}},
      {"logo_douyin", {"抖音", "douyin", "tiktok"}},
      {"logo_bilibili", {"bilibili", "哔哩哔哩", "b站"}},
  };
  for (const auto& [id, expected] : fixed_rows) {
    // Rows are looked up by id, so they may move within the file. The keyword lists are compared
    // as vectors, so the order inside a row is fixed.
    const auto it = std::find_if(logos->begin(), logos->end(), [&](const auto& l) { return l.id == id; });
    // This must stop the test before the iterator is dereferenced on the next line.
    ASSERT_NE(it, logos->end()) << id;
    EXPECT_EQ(it->keywords, expected) << id;
  }
}

}  // namespace
}  // namespace vantoro
