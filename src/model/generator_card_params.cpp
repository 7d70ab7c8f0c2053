/*
 * Reads, writes and supplies defaults for the settings record of a generator card. One field table
 * drives the text reader, the value readers and the key lookup, while the writer spells out the
 * same keys by hand. The table, the writer, the struct and the GeneratorCardParamsField enum share
 * one order, so a field added or moved in one has to change in the others too. Defaults come from
 * the struct's member initialisers alone.
 */
#include "model/generator_card_params.hpp"

#include <nlohmann/json.hpp>

#include "model/record_engine.hpp"

namespace vantoro {

namespace {
using P = GeneratorCardParams;
using record_engine::FieldDesc;
using record_engine::RecordDesc;
using record_engine::Shape;

// In the record's order; GeneratorCardParamsField follows the same order.
const FieldDesc kFields[] = {
    VANTORO_FIELD(P, ref_image_source, "refImageSource", Text, false),
    VANTORO_FIELD(P, ref_template_title, "refTemplateTitle", OptText, false),
    VANTORO_FIELD(P, persona_image_path, "personaImagePath", OptText, false),
    VANTORO_FIELD(P, face_mode, "faceMode", Text, false),
    VANTORO_FIELD(P, title_mode, "titleMode", Text, false),
    VANTORO_FIELD(P, main_title, "mainTitle", Text, false),
    VANTORO_FIELD(P, sub_title, "subTitle", Text, false),
    VANTORO_FIELD(P, extra_prompt, "extraPrompt", Text, false),
    VANTORO_FIELD(P, custom_logo_paths, "customLogoPaths", TextList, false),
    VANTORO_FIELD(P, excluded_auto_logo_ids, "excludedAutoLogoIds", TextList, false),
    VANTORO_FIELD(P, selected_logo_ids, "selectedLogoIds", TextList, false),
    VANTORO_FIELD(P, title_style, "titleStyle", Text, false),
    VANTORO_FIELD(P, subject_pop_fx, "subjectPopFx", Text, false),
    VANTORO_FIELD(P, replace_bg_enabled, "replaceBgEnabled", Bool, false),
    VANTORO_FIELD(P, replace_bg_mode, "replaceBgMode", Text, false),
    VANTORO_FIELD(P, bg_image_path, "bgImagePath", OptText, false),
    VANTORO_FIELD(P, bg_prompt_text, "bgPromptText", Text, false),
    VANTORO_FIELD(P, model_id, "modelId", Text, false),
    VANTORO_FIELD(P, quality_tier, "qualityTier", Text, false),
    VANTORO_FIELD(P, aspect_ratios, "aspectRatios", TextList, false),
};
// Every row has its required flag false, so a record with no keys is accepted and equals the
// default one.
const RecordDesc kParams = record_engine::make_record_desc<P>("GeneratorCardParams", kFields);
}  // namespace

// An empty initialiser list keeps every member initialiser, so this and the single-field defaults
// below cannot drift from the struct.
GeneratorCardParams default_generator_card_params() { return GeneratorCardParams{}; }
// Builds a whole default record and returns one member by value, so nothing refers to the
// temporary afterwards.
std::string default_face_mode() { return GeneratorCardParams{}.face_mode; }
std::string default_title_mode() { return GeneratorCardParams{}.title_mode; }
std::string default_title_style() { return GeneratorCardParams{}.title_style; }
std::string default_subject_pop_fx() { return GeneratorCardParams{}.subject_pop_fx; }
std::string default_replace_bg_mode() { return GeneratorCardParams{}.replace_bg_mode; }
std::string default_model_id() { return GeneratorCardParams{}.model_id; }
std::string default_quality_tier() { return GeneratorCardParams{}.quality_tier; }
// The default is a list with one entry, not an empty list.
std::vector<std::string> default_aspect_ratios() { return GeneratorCardParams{}.aspect_ratios; }

// Works by position: the row index in the field table is cast straight to the enum. "faceMode" is
// row 3, counting from 0, and FaceMode has the value 3; "aspectRatios" is row 19, the last. The
// cast checks nothing, so a row inserted in the table alone would make every later key name the
// wrong field.
std::optional<GeneratorCardParamsField> generator_card_params_field_from_key(std::string_view key) {
  const int idx = record_engine::find_field(kParams, key);
  // A negative index means no row has this key; it has to be caught before the cast.
  if (idx < 0) return std::nullopt;
  return static_cast<GeneratorCardParamsField>(idx);
}

// Passes all twenty fields on, including those still at their defaults, so the text does not
// depend on later changes to the defaults. The keys have to match the field table, or a written
// record would lose that setting when read back.
void write_json(std::string& out, const GeneratorCardParams& p) {
  ObjectWriter(out)
      .field("refImageSource", p.ref_image_source)
      .field("refTemplateTitle", p.ref_template_title)
      .field("personaImagePath", p.persona_image_path)
      .field("faceMode", p.face_mode)
      .field("titleMode", p.title_mode)
      .field("mainTitle", p.main_title)
      .field("subTitle", p.sub_title)
      .field("extraPrompt", p.extra_prompt)
      .field("customLogoPaths", p.custom_logo_paths)
      .field("excludedAutoLogoIds", p.excluded_auto_logo_ids)
      .field("selectedLogoIds", p.selected_logo_ids)
      .field("titleStyle", p.title_style)
      .field("subjectPopFx", p.subject_pop_fx)
      .field("replaceBgEnabled", p.replace_bg_enabled)
      .field("replaceBgMode", p.replace_bg_mode)
      .field("bgImagePath", p.bg_image_path)
      .field("bgPromptText", p.bg_prompt_text)
      .field("modelId", p.model_id)
      .field("qualityTier", p.quality_tier)
      .field("aspectRatios", p.aspect_ratios)
      .end();
}

ReadResult<GeneratorCardParams> generator_card_params_from_json_text(std::string_view text) {
  return record_engine::read_record_text<P>(text, kParams);
}
// Narrows the reader to the object form, with the same table and defaults as the others.
ReadResult<GeneratorCardParams> generator_card_params_from_json_object(const nlohmann::json& value) {
  return record_engine::read_record_value<P>(value, kParams, Shape::ObjectOnly);
}
ReadResult<GeneratorCardParams> generator_card_params_from_json_array(const nlohmann::json& value) {
  return record_engine::read_record_value<P>(value, kParams, Shape::ArrayOnly);
}
// Names no shape and so takes the engine's default. This is the variant ArgReader uses for a
// required GeneratorCardParams argument.
ReadResult<GeneratorCardParams> generator_card_params_from_json_value(const nlohmann::json& value) {
  return record_engine::read_record_value<P>(value, kParams);
}

}  // namespace vantoro
