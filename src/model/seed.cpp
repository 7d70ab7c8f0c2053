/*
 * Turns the JSON text of the two seed lists into vectors of records, driven by tables instead of
 * hand-written parsing. Each table row ties a struct member to its JSON key, its kind and whether
 * the key must be present, and a record description joins the table to its struct. The two list
 * readers only pair a struct with its description, so a change to a key belongs in the table.
 */
#include "model/seed.hpp"

#include "model/record_engine.hpp"

namespace vantoro {

namespace {
using record_engine::FieldDesc;
using record_engine::RecordDesc;
using T = SeedBuiltinTemplateRaw;
using L = SeedBuiltinLogoRaw;

// The last argument marks a required key. OptText keeps an absent value apart from an empty
// string, which plain Text can't do.
const FieldDesc kTemplateFields[] = {
    VANTORO_FIELD(T, template_id, "template_id", Text, true),
    VANTORO_FIELD(T, title, "title", Text, true),
    VANTORO_FIELD(T, native_aspect_ratio, "native_aspect_ratio", Text, true),
    VANTORO_FIELD(T, local_asset_path, "local_asset_path", Text, true),
    VANTORO_FIELD(T, recommended_workflow_id, "recommended_workflow_id", Text, true),
    VANTORO_FIELD(T, example_main_title, "example_main_title", Text, false),
    VANTORO_FIELD(T, example_sub_title, "example_sub_title", OptText, false),
    VANTORO_FIELD(T, default_pop_fx, "default_pop_fx", OptText, false),
};
const RecordDesc kTemplate = record_engine::make_record_desc<T>("SeedBuiltinTemplateRaw", kTemplateFields);

const FieldDesc kLogoFields[] = {
    VANTORO_FIELD(L, id, "id", Text, true),
    VANTORO_FIELD(L, name, "name", Text, true),
    VANTORO_FIELD(L, keywords, "keywords", TextList, true),
    VANTORO_FIELD(L, local_asset_path, "local_asset_path", Text, true),
};
const RecordDesc kLogo = record_engine::make_record_desc<L>("SeedBuiltinLogoRaw", kLogoFields);
}  // namespace

ReadResult<std::vector<SeedBuiltinTemplateRaw>> seed_builtin_template_list_from_json(std::string_view text) {
  return record_engine::read_record_list_text<T>(text, kTemplate);
}

ReadResult<std::vector<SeedBuiltinLogoRaw>> seed_builtin_logo_list_from_json(std::string_view text) {
  return record_engine::read_record_list_text<L>(text, kLogo);
}

}  // namespace vantoro
