/*
 * Checks match_product_logos by comparing the ids it returns, order included, with an expected
 * list. One table runs against the built-in library loaded from the source tree, the other against
 * tiny hand-made libraries that isolate a single matching rule. Row names are printed on a
 * mismatch to identify the failing case.
 */
#include "kie/logo_match.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/seed.hpp"

namespace vantoro {
namespace {

// The path starts at VANTORO_SOURCE_DIR, so loading does not depend on the directory the test is
// run from.
std::vector<ProductLogo> builtin_logos() {
  std::ifstream in(std::string(VANTORO_SOURCE_DIR) + "/public/builtin/logos.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto raw = seed_builtin_logo_list_from_json(text.str());
  EXPECT_TRUE(raw.has_value()) << raw.error();
  std::vector<ProductLogo> logos;
  for (const auto& r : *raw) logos.push_back({r.id, r.name, r.keywords, r.local_asset_path, true, 0, 0});
  return logos;
}

// The id doubles as the name, which leaves the keywords as the part a row varies.
ProductLogo logo(std::string id, std::vector<std::string> keywords) {
  return {id, id, std::move(keywords), "/builtin/logos/" + id + ".png", false, 0, 0};
}

// Keeps order and duplicates, so comparing the result also catches a wrong position or a logo
// returned twice.
std::vector<std::string> ids(const std::vector<ProductLogo>& logos) {
  std::vector<std::string> out;
  for (const auto& l : logos) out.push_back(l.id);
  return out;
}

// The three texts become the main title, subtitle and extra prompt. An empty expected list asserts
// that nothing matches.
struct Case {
  const char* name;
  std::string main, sub, extra;
  std::string title_mode = "ai_headline";
  std::vector<std::string> excluded = {};
  std::vector<std::string> expected = {};
};

TEST(MatchProductLogos, BuiltinLibrary) {
  const auto library = builtin_logos();
  // Two rows show how spans are claimed. With logo_doubao_ime excluded, the shorter 豆包 inside its
  // name still yields nothing. In "openai 和 豆包 和 chatgpt", logo_chatgpt is placed by the longer
  // "chatgpt" (7 letters against 6), so it comes after logo_doubao.
  const Case cases[] = {
      {"longest name wins over the name inside it", "豆包输入法真好用", "", "", "ai_headline", {}, {"logo_doubao_ime"}},
      {"an excluded logo still claims its span", "豆包输入法真好用", "", "", "ai_headline", {"logo_doubao_ime"}, {}},
      {"latin name with a space wins over its first word",
       "trae solo 上手",
       "",
       "",
       "ai_headline",
       {},
       {"logo_trae_solo"}},
      {"no match inside a longer number", "gpt55 发布", "", "", "ai_headline", {}, {}},
      {"no match inside a longer word", "GPT5x 发布", "", "", "ai_headline", {}, {}},
      {"fires next to Chinese text", "新版gpt5发布", "", "", "ai_headline", {}, {"logo_chatgpt"}},
      {"fires at the start of the text", "gpt5 来了", "", "", "ai_headline", {}, {"logo_chatgpt"}},
      {"ordered by position in the text",
       "豆包 对比 ChatGPT",
       "",
       "",
       "ai_headline",
       {},
       {"logo_doubao", "logo_chatgpt"}},
      {"subtitle and extra prompt are searched",
       "标题",
       "用 TRAE",
       "再配 豆包",
       "ai_headline",
       {},
       {"logo_trae", "logo_doubao"}},
      {"a logo counts once, where its longest keyword won",
       "openai 和 豆包 和 chatgpt",
       "",
       "",
       "ai_headline",
       {},
       {"logo_doubao", "logo_chatgpt"}},
      {"clean_base searches only the extra prompt", "豆包", "ChatGPT", "用 trae", "clean_base", {}, {"logo_trae"}},
      {"a white-space title matches nothing", " ", "\u3000", "", "ai_headline", {}, {}},
  };
  // Each row starts from fresh parameters, and EXPECT_EQ does not stop the loop, so one failure
  // leaves the later rows running.
  for (const Case& c : cases) {
    GeneratorCardParams params;
    params.main_title = c.main;
    params.sub_title = c.sub;
    params.extra_prompt = c.extra;
    params.title_mode = c.title_mode;
    params.excluded_auto_logo_ids = c.excluded;
    EXPECT_EQ(ids(match_product_logos(params, library)), c.expected) << c.name;
  }
  // "gpt5" alone is the whole text: both ends are text boundaries.
  GeneratorCardParams whole;
  whole.title_mode = "clean_base";
  whole.extra_prompt = "gpt5";
  EXPECT_EQ(ids(match_product_logos(whole, library)), std::vector<std::string>{"logo_chatgpt"});
}

TEST(MatchProductLogos, SmallLibraries) {
  struct LibraryCase {
    const char* name;
    std::vector<ProductLogo> library;
    std::string text;
    std::vector<std::string> expected;
  };
  // In 嘿嘿哈哈哈 the longer keyword takes characters 0 to 2; 哈哈 at 2 collides with it, but 哈哈 at 3 is
  // free, hence z before x. In "main中ai" the "ai" within "main" is blocked by its neighbours, 中
  // fires despite touching letters, and the last "ai" fires between 中 and the end.
  const LibraryCase cases[] = {
      // The first occurrence of 哈哈 overlaps the longer 嘿嘿哈; only the
      // overlapping second occurrence is free, so occurrences must overlap.
      {"overlapping occurrences are all collected",
       {logo("x", {"哈哈"}), logo("z", {"嘿嘿哈"})},
       "嘿嘿哈哈哈",
       {"z", "x"}},
      {"the same keyword fires only the first logo in library order",
       {logo("logo_custom_1", {"豆包"}), logo("logo_doubao", {"豆包"})},
       "豆包上新",
       {"logo_custom_1"}},
      {"keywords are trimmed and compared without letter case",
       {logo("t", {"  Trae  "}), logo("blank", {"   ", ""})},
       "TRAE 上手",
       {"t"}},
      {"a keyword longer than the text is skipped", {logo("long", {"abcdefgh"})}, "abc", {}},
      {"a touching latin neighbour blocks an ascii keyword only",
       {logo("ai", {"ai"}), logo("cn", {"中"})},
       "main中ai",
       {"cn", "ai"}},
  };
  for (const LibraryCase& c : cases) {
    GeneratorCardParams params;
    // Only the main title is set, so these rows rely on the default title mode searching it.
    params.main_title = c.text;
    EXPECT_EQ(ids(match_product_logos(params, c.library)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vantoro
