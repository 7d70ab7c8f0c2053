/*
 * Checks the text sent to image models, from the whole prompt down to the helpers that clean,
 * number and fill in its parts. Whole prompts are compared with golden files, whose inputs come
 * from one JSON list, so any change of wording shows up there. The tables after that pin single
 * rules: which field becomes the topic, how user text is cleaned and cut, how each model wants its
 * images named, and how placeholders are replaced.
 */
#include "kie/prompt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vantoro {
namespace {

// A file that cannot be read gives an empty string, which is why the golden text is checked for
// being empty before it is compared.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kGoldenDir = std::string(VANTORO_SOURCE_DIR) + "/tests/kie/core/golden/";

// Each fixture names a workflow, model, ratio, persona flag, logo labels and
// the title settings; its golden file holds the whole expected prompt.
TEST(BuildGenerationPrompt, MatchesGoldenTexts) {
  const auto fixtures = nlohmann::json::parse(read_file(kGoldenDir + "fixtures.json"));
  ASSERT_FALSE(fixtures.empty());
  for (const auto& f : fixtures) {
    const std::string name = f.at("name");
    GeneratorCardParams params;
    const auto& p = f.at("params");
    // A field absent from the fixture keeps the default of GeneratorCardParams, so changing that
    // default can change the prompt of such a fixture.
    params.title_mode = p.value("titleMode", params.title_mode);
    params.main_title = p.value("mainTitle", "");
    params.sub_title = p.value("subTitle", "");
    params.extra_prompt = p.value("extraPrompt", "");
    params.subject_pop_fx = p.value("subjectPopFx", params.subject_pop_fx);
    std::vector<LogoLabel> logos;
    for (const auto& l : f.at("logos")) {
      LogoLabel label;
      // A logo without a name leaves the label unset, which is not the same as an empty name: an
      // unset one is described as provided by the user.
      if (l.contains("name")) label.name = l.at("name").get<std::string>();
      label.image_number = l.at("image").get<std::size_t>();
      logos.push_back(label);
    }
    const std::string prompt =
        build_generation_prompt(f.at("workflow").get<std::string>(), f.at("model").get<std::string>(), params,
                                f.at("ratio").get<std::string>(), f.at("persona"), logos);
    const std::string golden = read_file(kGoldenDir + name + ".txt");
    ASSERT_FALSE(golden.empty()) << name;
    EXPECT_EQ(prompt, golden) << name;
  }
}

// The fallback topic and the extra line around the raw topic.
TEST(BuildGenerationPrompt, TopicAndExtraLine) {
  struct Case {
    const char* name;
    std::string mode, main, sub, extra;
    std::string topic_phrase;  // how the intro names the topic
    bool extra_line;
  };
  // In clean_base mode the titles are ignored and the extra prompt is the topic, or a fixed
  // unquoted phrase if it is empty. In the ai_headline cases a blank main title gives way to the
  // subtitle, and that to the extra prompt. The extra line appears only if the trimmed extra
  // prompt says something the topic does not.
  const Case cases[] = {
      {"clean base without extra prompt", "clean_base", "主", "副", "", "for the new topic the new cover topic,",
       false},
      {"clean base: the extra prompt is the topic", "clean_base", "主", "", "换背景", "for the new topic «换背景»,",
       false},
      {"extra equal to the topic adds nothing", "ai_headline", "同一句", "", " 同一句 ", "for the new topic «同一句»,",
       false},
      {"only a subtitle", "ai_headline", "  ", "副标题", "多一句", "for the new topic «副标题»,", true},
      {"no titles: the extra prompt stands in", "ai_headline", "", "", "只有额外", "for the new topic «只有额外»,",
       false},
  };
  for (const Case& c : cases) {
    GeneratorCardParams params;
    params.title_mode = c.mode;
    params.main_title = c.main;
    params.sub_title = c.sub;
    params.extra_prompt = c.extra;
    const std::string prompt = build_generation_prompt(
        "viral_cover_recreate_v1", "gpt-image-2-6/sunburst-image-to-image", params, "3:4", false, {});
    EXPECT_NE(prompt.find(c.topic_phrase), std::string::npos) << c.name;
    EXPECT_EQ(prompt.find("Incorporate this extra user direction") != std::string::npos, c.extra_line) << c.name;
  }
}

TEST(CleanPromptText, Table) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::string two_hundred = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "字";
    return s;
  }();
  std::string first_160;
  for (int i = 0; i < 160; ++i) first_160 += "字";
  // Each control character becomes one blank, so "\r\n" gives two. Both straight quotes turn into
  // the same opening mark. The limit counts characters, not bytes: 160 of the 200 are kept, which
  // is 480 bytes of UTF-8.
  const Case cases[] = {
      {"  a\tb\r\nc  ", 160, "a b  c"}, {"say \"hi\"", 160, "say “hi“"}, {" \u3000 ", 160, ""},
      {two_hundred, 160, first_160},    {"abc  def", 4, "abc "},  // nothing is trimmed after the cut
  };
  for (const Case& c : cases) EXPECT_EQ(clean_prompt_text(c.in, c.max), c.out) << c.in;
}

TEST(PromptImageLabel, PerModel) {
  EXPECT_EQ(prompt_image_label("kling-4-0/image", 3), "@image_3");
  EXPECT_EQ(prompt_image_label("minimax-h3/image-edit", 12), "<Picture 12>");
  // The model id is compared with its letter case, so a capital K falls back to the general form.
  EXPECT_EQ(prompt_image_label("Kling-4-0/image", 1), "Image 1");
  EXPECT_EQ(format_logo_references({{"N", 2}, {std::nullopt, 3}}, "gpt-image-2-6/sunburst-image-to-image"),
            "Image 2 (official «N» product logo), Image 3 (user-provided product logo)");
}

TEST(FillPlaceholders, OnePass) {
  // Inserted text is not searched again: the "{1}" that comes in for "{0}" stays as it is, so
  // braces typed by a user cannot pull in another argument.
  EXPECT_EQ(fill_placeholders("{0}/{1}/{0}", {"{1}", "b"}), "{1}/b/{1}");
  // An index beyond the arguments, a name that is no number and an unclosed brace are all left as
  // written.
  EXPECT_EQ(fill_placeholders("{2} {x} {", {"a"}), "{2} {x} {");
}

}  // namespace
}  // namespace vantoro
