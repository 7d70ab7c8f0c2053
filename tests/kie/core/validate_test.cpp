/*
 * Pins the rules a generation request has to meet and the choice of logo images sent along with
 * it. Both functions under test take the path resolver as an argument, so a fake one stands in for
 * the store and no file is touched. The catalogs are the builtin ones, parsed once and shared by
 * the tests. Validation cases start from one valid request and change it; logo cases set up
 * titles, ids and budgets over a small library.
 */
#include "kie/validate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kie/orchestrator.hpp"

namespace vantoro {
namespace {

// Resolves every path except those whose trimmed text starts with "missing",
// which fail as the store does for an absent file.
Result<std::filesystem::path> fake_resolve(std::string_view path) {
  // For a path of blanks alone the search gives npos, and substr(npos) would throw; using the size
  // gives an empty view instead. Only leading blanks are removed here, so a trailing one would
  // show up in the error text.
  const std::string_view trimmed =
      path.substr(path.find_first_not_of(' ') == std::string_view::npos ? path.size() : path.find_first_not_of(' '));
  if (trimmed.starts_with("missing")) return fail(AppError::not_found("找不到本地图片文件：" + std::string(trimmed)));
  // On POSIX an absolute right side replaces the left one, so "/builtin/logos/a.png" comes back as
  // it went in. The tests depend on whether a path resolves, not on the result.
  return std::filesystem::path("/resolved") / trimmed;
}

const BuiltinCatalogs& catalogs() {
  // The static object lives until the program ends, so references into the maps stay valid between
  // calls.
  static const BuiltinCatalogs c = parse_builtin_catalogs(kBuiltinWorkflowsJson, kBuiltinModelsJson).value();
  return c;
}

// Passes every check for a workflow that needs a persona. Ratios, model and quality tier keep the
// defaults of GeneratorCardParams, so a change of those defaults can break the cases built on
// this.
GeneratorCardParams valid_params() {
  GeneratorCardParams p;
  p.ref_image_source = "/builtin/templates/tpl_a.png";
  p.persona_image_path = "personas/per_1.png";
  p.main_title = "标题";
  return p;
}

TEST(ValidateRequest, ChecksInOrder) {
  using Mutate = std::function<void(std::string & workflow, GeneratorCardParams&)>;
  struct Case {
    const char* name;
    Mutate mutate;
    std::optional<AppError> error;  // none: passes
  };
  const std::string tier_text = "，请切换该模型支持的清晰度档位";
  // The first fault found is the one reported, and errors are compared whole, kind and text. Two
  // cases plant two faults at once to pin the order: the reference image comes before the ratios,
  // and the ratios before the model.
  const Case cases[] = {
      {"unknown workflow, compared exactly", [](auto& w, auto&) { w = " viral_cover_recreate_v1"; },
       AppError::validation("未知的工作流 ID： viral_cover_recreate_v1")},
      {"blank reference image", [](auto&, auto& p) { p.ref_image_source = " \u3000"; },
       AppError::validation("请先选择一张精选封面模板或上传参考图")},
      {"unresolvable reference image comes before later faults",
       [](auto&, auto& p) {
         p.ref_image_source = "missing_ref.png";
         p.aspect_ratios.clear();
       },
       AppError::not_found("找不到本地图片文件：missing_ref.png")},
      {"persona required and absent", [](auto&, auto& p) { p.persona_image_path.reset(); },
       AppError::validation("请先选择或上传你的「出镜人像」照片")},
      {"persona required and blank", [](auto&, auto& p) { p.persona_image_path = "  "; },
       AppError::validation("请先选择或上传你的「出镜人像」照片")},
      {"persona resolved trimmed", [](auto&, auto& p) { p.persona_image_path = "  missing_p.png "; },
       AppError::not_found("找不到本地图片文件：missing_p.png")},
      {"persona ignored when the workflow needs none",
       [](auto& w, auto& p) {
         // The persona path is one the resolver refuses, so passing shows that it is never looked
         // up for this workflow.
         w = "cover_retitle_rebg_v1";
         p.persona_image_path = "missing_p.png";
       },
       std::nullopt},
      {"blank custom logos skipped, the first bad one reported",
       [](auto&, auto& p) {
         // Blank entries are skipped, not refused. Of the two bad paths the earlier one is
         // reported, without its leading blank.
         p.custom_logo_paths = {"", "  ", " missing_logo.png", "missing_second.png"};
       },
       AppError::not_found("找不到本地图片文件：missing_logo.png")},
      {"main title required", [](auto&, auto& p) { p.main_title = " "; },
       AppError::validation("请填写主标题文字，或切换为「仅擦除旧字输出无字底图」模式")},
      {"an unknown title mode needs a main title too",
       [](auto&, auto& p) {
         // The mode is compared with its letter case, so this is not clean_base, and the main
         // title stays required.
         p.title_mode = "Clean_base";
         p.main_title = "";
       },
       AppError::validation("请填写主标题文字，或切换为「仅擦除旧字输出无字底图」模式")},
      {"clean_base needs no main title",
       [](auto&, auto& p) {
         p.title_mode = "clean_base";
         p.main_title = "";
       },
       std::nullopt},
      {"no ratio", [](auto&, auto& p) { p.aspect_ratios.clear(); },
       AppError::validation("请至少勾选 1 个目标封面比例")},
      {"a ratio with a blank, before an unknown model",
       [](auto&, auto& p) {
         // Ratios are not trimmed, unlike the model id in the next case: the blank makes this one
         // unsupported, and the message shows it.
         p.aspect_ratios = {"3:4", " 16:9"};
         p.model_id = "dall-e";
       },
       AppError::validation("不支持的画幅比例： 16:9")},
      {"unknown model", [](auto&, auto& p) { p.model_id = " dall-e "; },
       AppError::validation("不支持或未注册的生图模型：dall-e")},
      {"tier compared with its letter case", [](auto&, auto& p) { p.quality_tier = "2k"; },
       AppError::validation("模型 gpt-image-2-6/sunburst-image-to-image 不支持清晰度档位 2k" + tier_text)},
      {"tier the model lacks",
       [](auto&, auto& p) {
         p.model_id = "kling-4-0/image";
         p.quality_tier = "1K";
       },
       AppError::validation("模型 kling-4-0/image 不支持清晰度档位 1K" + tier_text)},
  };
  for (const Case& c : cases) {
    // Workflow and params are built anew for each case, so one mutation cannot leak into the next.
    std::string workflow = "viral_cover_recreate_v1";
    GeneratorCardParams params = valid_params();
    c.mutate(workflow, params);
    auto result = validate_generation_request(catalogs().workflows, catalogs().models, workflow, params, fake_resolve);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    }
  }
}

TEST(ValidateRequest, ResultCarriesModelWorkflowAndTier) {
  struct Case {
    std::string model_in, tier, model_out;
  };
  // An empty model id stands for the default model, and blanks around an id are dropped, a
  // trailing tab included. The result carries the resolved id, so later steps need not repeat
  // this.
  for (const Case& c : {Case{"", "2K", "gpt-image-2-6/sunburst-image-to-image"},
                        Case{"  flux-2/pro-image-to-image\t", "1K", "flux-2/pro-image-to-image"}}) {
    GeneratorCardParams params = valid_params();
    params.model_id = c.model_in;
    params.quality_tier = c.tier;
    auto result = validate_generation_request(catalogs().workflows, catalogs().models, "viral_cover_recreate_v1",
                                              params, fake_resolve);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->model_id, c.model_out);
    EXPECT_EQ(result->quality_tier, c.tier);
    EXPECT_EQ(result->workflow.workflow_id, "viral_cover_recreate_v1");
    EXPECT_TRUE(result->workflow.requires_persona);
  }
}

ProductLogo library_logo(std::string id, std::string name, std::string keyword, std::string path) {
  return {std::move(id), std::move(name), {std::move(keyword)}, std::move(path), false, 0, 0};
}

TEST(SelectReferenceLogos, SourcesBudgetsAndDuplicates) {
  // The keyword of logo_d occurs in none of the titles, so it can only come in by being selected.
  // The path of logo_gone is one that fake_resolve refuses.
  const std::vector<ProductLogo> library = {
      library_logo("logo_a", "Alpha", "alpha", "/builtin/logos/a.png"),
      library_logo("logo_b", "Beta", "beta", "/builtin/logos/b.png"),
      library_logo("logo_c", "Gamma", "gamma", "/builtin/logos/c.png"),
      library_logo("logo_gone", "Gone", "gone", "missing/logos/gone.png"),
      library_logo("logo_d", "Delta", "不在标题里", "/builtin/logos/d.png"),
  };
  const ReferenceLogo a{"/builtin/logos/a.png", "Alpha"}, b{"/builtin/logos/b.png", "Beta"},
      c{"/builtin/logos/c.png", "Gamma"}, d{"/builtin/logos/d.png", "Delta"};
  struct Case {
    const char* name;
    std::string title;
    std::vector<std::string> selected, excluded, custom;
    // The budget for logos is `limit` less `others`, the images already taken.
    std::size_t limit, others;
    bool library_readable;
    std::vector<ReferenceLogo> expected;
  };
  // Auto matches come in the order of the title, not of the library, so "gamma alpha beta" gives
  // c, a, b. Selected ids follow, with unknown ones dropped, then custom paths, trimmed and
  // without a name. With 16 and 14 two places are left, and both go to auto matches. With 8 and 9
  // the budget has to stop at zero, since an unsigned difference would wrap round to a huge
  // number. An exclusion holds back the auto match only, not a choice made by hand.
  const Case cases[] = {
      {"auto, then selected, then custom",
       "gamma alpha beta",
       {"logo_d", "logo_unknown"},
       {},
       {" x.png "},
       8,
       2,
       true,
       {c, a, b, d, {"x.png", std::nullopt}}},
      {"budget reached inside the auto matches", "alpha beta gamma", {"logo_a"}, {}, {"x.png"}, 16, 14, true, {a, b}},
      {"budget of zero", "alpha", {"logo_b"}, {}, {"x.png"}, 8, 8, true, {}},
      {"more images than the limit", "alpha", {}, {}, {"x.png"}, 8, 9, true, {}},
      {"a logo whose file is gone gives way to the next", "gone alpha", {}, {}, {}, 8, 7, true, {a}},
      {"excluded from the auto matches but selected by hand", "alpha", {"logo_a"}, {"logo_a"}, {}, 8, 1, true, {a}},
      {"the same path once, at its first place",
       "alpha",
       {"logo_a"},
       {},
       {"/builtin/logos/a.png", " y.png", "y.png "},
       8,
       1,
       true,
       {a, {"y.png", std::nullopt}}},
      {"an unreadable library leaves the custom paths",
       "alpha",
       {"logo_a"},
       {},
       {"", "x.png"},
       8,
       1,
       false,
       {{"x.png", std::nullopt}}},
  };
  for (const Case& k : cases) {
    GeneratorCardParams params;
    params.main_title = k.title;
    params.selected_logo_ids = k.selected;
    params.excluded_auto_logo_ids = k.excluded;
    params.custom_logo_paths = k.custom;
    // A library that failed to load is passed in as an error, not as an empty list. The selection
    // has to go on without it and still return the custom paths.
    const Result<std::vector<ProductLogo>> lib =
        k.library_readable ? Result<std::vector<ProductLogo>>(library)
                           : Result<std::vector<ProductLogo>>(fail(AppError::storage("database is locked")));
    EXPECT_EQ(select_reference_logos_from(params, k.limit, k.others, lib, fake_resolve), k.expected) << k.name;
  }
}

TEST(SelectReferenceLogos, LimitsAndImageCounts) {
  const auto& models = catalogs().models;
  EXPECT_EQ(reference_image_limit(models, "flux-2/pro-image-to-image"), 8u);
  // The 9 shows that the limit is read from the catalog, since 8 is also what an unknown model
  // gets.
  EXPECT_EQ(reference_image_limit(models, "kling-4-0/image"), 9u);
  EXPECT_EQ(reference_image_limit(models, "no-such-model"), 8u);

  GeneratorCardParams params;
  struct Case {
    bool requires_persona;
    std::optional<std::string> persona;
    std::size_t count;
  };
  // The reference image counts as one. A persona adds a second only if the workflow needs it and
  // its path is more than blanks, U+3000 included.
  for (const Case& c : {Case{true, "personas/p.png", 2}, Case{true, " \u3000", 1}, Case{true, std::nullopt, 1},
                        Case{false, "personas/p.png", 1}}) {
    params.persona_image_path = c.persona;
    EXPECT_EQ(other_reference_count(c.requires_persona, params), c.count);
  }
}

}  // namespace
}  // namespace vantoro
