#pragma once
// What a paid request may contain, decided before anything is uploaded or
// charged: the validation of a generator card against the builtin catalogs
// and the image files the store can resolve, and the choice of the product
// logos that go along as extra reference images.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "model/catalog.hpp"
#include "model/generator_card_params.hpp"
#include "model/library.hpp"

namespace vantoro {

using WorkflowCatalog = std::map<std::string, WorkflowDefinition, std::less<>>;
using ModelCatalog = std::map<std::string, CatalogModelDefinition, std::less<>>;

// Turns an image path held by a card or a library row into a file to read
// (the store's `resolve_asset_path` with the builtin asset folder).
using AssetResolver = std::function<Result<std::filesystem::path>(std::string_view path)>;

// The model used when a card names none.
inline constexpr std::string_view kDefaultModelId = "gpt-image-2-6/sunburst-image-to-image";
// The reference-image limit of a model the catalog does not list.
inline constexpr std::size_t kUnknownModelImageLimit = 8;

// A request that passed validation.
struct ValidatedRequest {
  std::string model_id;         // trimmed modelId, or the default model when blank
  WorkflowDefinition workflow;  // the catalog's entry for the dispatched workflow
  std::string quality_tier;     // qualityTier exactly as given

  bool operator==(const ValidatedRequest&) const = default;
};

// One product-logo image of a request, in upload order.
struct ReferenceLogo {
  std::string path;                 // a library logo's stored path, or a trimmed custom path
  std::optional<std::string> name;  // the library logo's name; none for a custom path

  bool operator==(const ReferenceLogo&) const = default;
};

// Validation in its fixed order; stops at the first failure. Its own errors
// are Validation; resolution errors are passed on unchanged.
Result<ValidatedRequest> validate_generation_request(const WorkflowCatalog& workflows, const ModelCatalog& models,
                                                     std::string_view workflow_id, const GeneratorCardParams& params,
                                                     const AssetResolver& resolve);

// The model's `max_ref_images`, or kUnknownModelImageLimit.
std::size_t reference_image_limit(const ModelCatalog& models, std::string_view model_id);

// Images that precede the logos: the reference image, plus the persona photo
// when the workflow requires one and `personaImagePath` is not blank.
std::size_t other_reference_count(bool requires_persona, const GeneratorCardParams& params);

// The logos of a request, at most `limit - other_references` of them: the
// auto-matched logos in text order, then the selected ones, then the custom
// paths (trimmed, not resolved); library logos whose file does not resolve and
// paths already taken are skipped. An unreadable library contributes nothing.
std::vector<ReferenceLogo> select_reference_logos_from(const GeneratorCardParams& params, std::size_t limit,
                                                       std::size_t other_references,
                                                       const Result<std::vector<ProductLogo>>& library,
                                                       const AssetResolver& resolve);

}  // namespace vantoro
