/*
 * Checks a generator card against the catalogs and the resolvable image files, and picks the logo
 * images that fit beside its other images. The free functions get catalogs, library and resolver
 * as arguments and keep no state of their own; the two GenerationOrchestrator methods at the end
 * call them with the orchestrator's own. For the logos, other_reference_count gives the number of
 * places already used, which the selection subtracts from reference_image_limit.
 */
#include "kie/validate.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include "kie/logo_match.hpp"
#include "kie/orchestrator.hpp"
#include "support/text.hpp"

namespace vantoro {

namespace {

constexpr std::array<std::string_view, 4> kAspectRatios = {"3:4", "4:3", "16:9", "9:16"};

// Text made only of characters that trim_view removes counts as not given, just like empty text.
bool is_blank(std::string_view text) { return trim_view(text).empty(); }

}  // namespace

// The order of the tests decides which message a card with several faults gets. `resolve` must
// hold a function, since calling an empty std::function throws.
Result<ValidatedRequest> validate_generation_request(const WorkflowCatalog& workflows, const ModelCatalog& models,
                                                     std::string_view workflow_id, const GeneratorCardParams& params,
                                                     const AssetResolver& resolve) {
  const auto workflow = workflows.find(workflow_id);
  if (workflow == workflows.end()) return fail(AppError::validation("未知的工作流 ID：" + std::string(workflow_id)));

  if (is_blank(params.ref_image_source)) return fail(AppError::validation("请先选择一张精选封面模板或上传参考图"));
  // Only success matters here; the resolved file path is dropped.
  if (auto resolved = resolve(params.ref_image_source); !resolved) return fail(resolved.error());

  // For a workflow without a persona the path is not looked at, so a leftover path that no longer
  // resolves does not block the request.
  if (workflow->second.requires_persona) {
    if (!params.persona_image_path || is_blank(*params.persona_image_path))
      return fail(AppError::validation("请先选择或上传你的「出镜人像」照片"));
    if (auto resolved = resolve(trim_view(*params.persona_image_path)); !resolved) return fail(resolved.error());
  }

  for (const std::string& path : params.custom_logo_paths) {
    // Blank entries are passed over here and in the logo selection, so an empty field is no error.
    if (is_blank(path)) continue;
    if (auto resolved = resolve(trim_view(path)); !resolved) return fail(resolved.error());
  }

  // "clean_base" is the one mode that may go without a main title.
  if (params.title_mode != "clean_base" && is_blank(params.main_title))
    return fail(AppError::validation("请填写主标题文字，或切换为「仅擦除旧字输出无字底图」模式"));

  if (params.aspect_ratios.empty()) return fail(AppError::validation("请至少勾选 1 个目标封面比例"));
  // One unsupported ratio refuses the whole request, even when the others are fine.
  for (const std::string& ratio : params.aspect_ratios) {
    if (std::find(kAspectRatios.begin(), kAspectRatios.end(), ratio) == kAspectRatios.end())
      return fail(AppError::validation("不支持的画幅比例：" + ratio));
  }

  // Trimmed before the lookup because catalog keys are compared exactly: " kling-4-0/image " is
  // looked up as "kling-4-0/image".
  const std::string model_id = is_blank(params.model_id) ? std::string(kDefaultModelId) : trim(params.model_id);
  const auto model = models.find(model_id);
  if (model == models.end()) return fail(AppError::validation("不支持或未注册的生图模型：" + model_id));

  const auto& options = model->second.resolutions;
  // The tier is compared exactly, without trimming or case folding. A model that lists no
  // resolutions fails for every tier.
  const bool tier_supported = std::any_of(options.begin(), options.end(), [&](const ModelResolutionOption& o) {
    return o.resolution == params.quality_tier;
  });
  if (!tier_supported)
    return fail(AppError::validation("模型 " + model_id + " 不支持清晰度档位 " + params.quality_tier +
                                     "，请切换该模型支持的清晰度档位"));

  return ValidatedRequest{model_id, workflow->second, params.quality_tier};
}

// The id is looked up as given, so pass the trimmed one; stray spaces would lead to the fallback
// limit.
std::size_t reference_image_limit(const ModelCatalog& models, std::string_view model_id) {
  const auto model = models.find(model_id);
  return model == models.end() ? kUnknownModelImageLimit : static_cast<std::size_t>(model->second.max_ref_images);
}

// Logos are numbered after these images: the first logo is image 3 when this gives 2, otherwise
// image 2.
std::size_t other_reference_count(bool requires_persona, const GeneratorCardParams& params) {
  const bool persona = requires_persona && params.persona_image_path && !is_blank(*params.persona_image_path);
  return persona ? 2 : 1;
}

std::vector<ReferenceLogo> select_reference_logos_from(const GeneratorCardParams& params, std::size_t limit,
                                                       std::size_t other_references,
                                                       const Result<std::vector<ProductLogo>>& library,
                                                       const AssetResolver& resolve) {
  // Also guards the unsigned subtraction below, where 1 - 2 would wrap to a huge budget. With
  // limit 8 and 2 other images the budget is 6.
  if (other_references >= limit) return {};
  const std::size_t budget = limit - other_references;

  static const std::vector<ProductLogo> kNoLogos;
  const std::vector<ProductLogo>& logos = library ? *library : kNoLogos;
  // Keys and pointers refer into `logos`, so the library must stay unchanged during the call. When
  // an id occurs twice, try_emplace keeps the first logo.
  std::unordered_map<std::string_view, const ProductLogo*> by_id;
  for (const ProductLogo& logo : logos) by_id.try_emplace(logo.id, &logo);

  std::vector<ReferenceLogo> result;
  // Shared by all three passes, so a logo that is both matched and selected is sent once, at its
  // earlier place.
  std::set<std::string, std::less<>> taken;
  auto take_library_logo = [&](const ProductLogo& logo) {
    // Resolving comes before the insert, so a path that fails is not marked as taken and may still
    // enter as a custom path.
    if (!resolve(logo.local_asset_path)) return;
    if (!taken.insert(logo.local_asset_path).second) return;
    result.push_back({logo.local_asset_path, logo.name});
  };

  for (const ProductLogo& logo : match_product_logos(params, logos)) {
    // The budget counts logos actually added; skipped ones use up no place.
    if (result.size() >= budget) return result;
    take_library_logo(logo);
  }
  for (const std::string& id : params.selected_logo_ids) {
    if (result.size() >= budget) return result;
    // A selected id that the library no longer has is passed over silently.
    if (auto it = by_id.find(id); it != by_id.end()) take_library_logo(*it->second);
  }
  for (const std::string& raw : params.custom_logo_paths) {
    if (result.size() >= budget) return result;
    const std::string path = trim(raw);
    // The empty test comes first to keep "" out of the set. Trimming beforehand makes " a.png" and
    // "a.png" the same path.
    if (path.empty() || !taken.insert(path).second) continue;
    result.push_back({path, std::nullopt});
  }
  return result;
}

Result<ValidatedRequest> GenerationOrchestrator::validate_request(std::string_view workflow_id,
                                                                  const GeneratorCardParams& params) const {
  return validate_generation_request(workflows_, models_, workflow_id, params, asset_resolver());
}

std::vector<ReferenceLogo> GenerationOrchestrator::select_reference_logos(const GeneratorCardParams& params,
                                                                          std::string_view model_id,
                                                                          std::size_t other_references) const {
  // The limit is tested here as well because the store call below is an argument and would run
  // before the callee could test it. The result holds copies, so nothing refers to the library
  // afterwards.
  const std::size_t limit = reference_image_limit(models_, model_id);
  if (other_references >= limit) return {};  // the library is not even read
  return select_reference_logos_from(params, limit, other_references, store_->list_product_logos(), asset_resolver());
}

}  // namespace vantoro
