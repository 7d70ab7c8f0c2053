#pragma once
// GeneratorCardParams: the twenty settings of a generator card. Every key may
// be absent and then takes the default record's value; values are carried
// unchanged (never trimmed or checked here).
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_reader.hpp"
#include "model/json_writer.hpp"

namespace vantoro {

// Fields in their fixed order (writing order and array-form order). The
// member initialisers are the defaults.
struct GeneratorCardParams {
  std::string ref_image_source;                                    // refImageSource
  std::optional<std::string> ref_template_title;                   // refTemplateTitle
  std::optional<std::string> persona_image_path;                   // personaImagePath
  std::string face_mode = "keep_pose_swap_face";                   // faceMode
  std::string title_mode = "ai_headline";                          // titleMode
  std::string main_title;                                          // mainTitle
  std::string sub_title;                                           // subTitle
  std::string extra_prompt;                                        // extraPrompt
  std::vector<std::string> custom_logo_paths;                      // customLogoPaths
  std::vector<std::string> excluded_auto_logo_ids;                 // excludedAutoLogoIds
  std::vector<std::string> selected_logo_ids;                      // selectedLogoIds
  std::string title_style = "follow_template";                     // titleStyle
  std::string subject_pop_fx = "keep_original";                    // subjectPopFx
  bool replace_bg_enabled = false;                                 // replaceBgEnabled
  std::string replace_bg_mode = "image";                           // replaceBgMode
  std::optional<std::string> bg_image_path;                        // bgImagePath
  std::string bg_prompt_text;                                      // bgPromptText
  std::string model_id = "gpt-image-2-6/sunburst-image-to-image";  // modelId
  std::string quality_tier = "2K";                                 // qualityTier
  std::vector<std::string> aspect_ratios = {"3:4"};                // aspectRatios

  bool operator==(const GeneratorCardParams&) const = default;
};

// The twenty fields, in the record's order.
enum class GeneratorCardParamsField : std::uint8_t {
  RefImageSource,
  RefTemplateTitle,
  PersonaImagePath,
  FaceMode,
  TitleMode,
  MainTitle,
  SubTitle,
  ExtraPrompt,
  CustomLogoPaths,
  ExcludedAutoLogoIds,
  SelectedLogoIds,
  TitleStyle,
  SubjectPopFx,
  ReplaceBgEnabled,
  ReplaceBgMode,
  BgImagePath,
  BgPromptText,
  ModelId,
  QualityTier,
  AspectRatios,
};

GeneratorCardParams default_generator_card_params();
std::string default_face_mode();                   // "keep_pose_swap_face"
std::string default_title_mode();                  // "ai_headline"
std::string default_title_style();                 // "follow_template"
std::string default_subject_pop_fx();              // "keep_original"
std::string default_replace_bg_mode();             // "image"
std::string default_model_id();                    // "gpt-image-2-6/sunburst-image-to-image"
std::string default_quality_tier();                // "2K"
std::vector<std::string> default_aspect_ratios();  // {"3:4"}

// The field a key names, compared byte for byte; none for any other key.
std::optional<GeneratorCardParamsField> generator_card_params_field_from_key(std::string_view key);

void write_json(std::string& out, const GeneratorCardParams& params);

// Text reader of params_json / params_snapshot_json: one object or one array,
// strict text rules. A caller that stores the text falls back to
// default_generator_card_params() on failure.
ReadResult<GeneratorCardParams> generator_card_params_from_json_text(std::string_view text);
// Value readers of the `initialParams` / `params` arguments.
ReadResult<GeneratorCardParams> generator_card_params_from_json_object(const nlohmann::json& value);
ReadResult<GeneratorCardParams> generator_card_params_from_json_array(const nlohmann::json& value);
ReadResult<GeneratorCardParams> generator_card_params_from_json_value(const nlohmann::json& value);

}  // namespace vantoro
