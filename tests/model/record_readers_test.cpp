// Reading the records that the page sends and the store keeps: defaults only
// for missing optional keys or a short array, never for a bad value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"
#include "model/settings.hpp"

namespace vantoro {
namespace {

using nlohmann::json;

// Folds both outcomes into one string, so a table row can expect "<read>" or an exact error in the
// same column. It says nothing about the value that was read; tests that care compare that
// separately.
template <typename R>
std::string error_of(const ReadResult<R>& r) {
  return r ? std::string("<read>") : r.error();
}

TEST(SettingsReaders, AppSettings) {
  // Holds the members without their braces, so a case can append one more key before closing the
  // object. It leaves out hasCustomizedRatios, the one key this test shows may be missing.
  const std::string base =
      R"("theme":"dark","proxyMode":"manual","manualProxyUrl":"http://p:1","autoExportEnabled":true,)"
      R"("autoExportDir":"D:\\out","preferredRatios":["16:9"])";
  auto full = app_settings_from_json_value(json::parse("{" + base + "}"));
  ASSERT_TRUE(full.has_value());
  // The final false is the default filled in for the missing hasCustomizedRatios key.
  EXPECT_EQ(*full, (AppSettings{"dark", ProxyMode::Manual, "http://p:1", true, "D:\\out", {"16:9"}, false}));
  EXPECT_TRUE(
      app_settings_from_json_value(json::parse("{" + base + R"(,"hasCustomizedRatios":true})"))->has_customized_ratios);

  struct Case {
    std::string args;
    std::string error;
  };
  // A missing hasCustomizedRatios is read, but an explicit null for it is an error. The array form
  // follows the same rule: five values lack the required preferredRatios, six are enough, seven
  // set the flag too, and an eighth is refused. Variant names are matched with their case, so
  // "System" is unknown. An object for proxyMode must hold exactly one key, and that key's value
  // must be null.
  const Case cases[] = {
      {"{" + base + R"(,"hasCustomizedRatios":null})", "invalid type: null, expected a boolean"},
      {R"({"proxyMode":"system"})", "missing field `theme`"},
      {R"({"theme":"light","proxyMode":"system","manualProxyUrl":"","autoExportEnabled":false,"autoExportDir":""})",
       "missing field `preferredRatios`"},
      {R"({"theme":"dark","proxyMode":"System"})",
       "unknown variant `System`, expected one of `system`, `direct`, `manual`"},
      {R"({"theme":"dark","proxyMode":"socks"})",
       "unknown variant `socks`, expected one of `system`, `direct`, `manual`"},
      {R"({"theme":"dark","proxyMode":{"manual":null,"direct":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"theme":"dark","proxyMode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"theme":"dark","proxyMode":{"manual":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"theme":"dark","proxyMode":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"theme":"dark","proxyMode":["direct"]})", "invalid type: sequence, expected string or map"},
      {R"({"theme":"dark","proxyMode":null})", "invalid type: null, expected string or map"},
      {R"(["light","system","",false,""])", "invalid length 5, expected struct AppSettings with 7 elements"},
      {R"(["light","system","",false,"",[]])", "<read>"},
      {R"(["light","system","",false,"",[],true])", "<read>"},
      {R"(["light","system","",false,"",[],true,1])", "invalid length 8, expected fewer elements in array"},
      {R"("light")", R"(invalid type: string "light", expected struct AppSettings)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(app_settings_from_json_value(json::parse(c.args))), c.error) << c.args;
  // The single-key object form of an enum value is accepted inside a whole record, with the same
  // result as the plain string "manual".
  EXPECT_EQ(
      app_settings_from_json_value(json::parse(R"({"theme":"d","proxyMode":{"manual":null},"manualProxyUrl":"",)"
                                               R"("autoExportEnabled":false,"autoExportDir":"","preferredRatios":[]})"))
          ->proxy_mode,
      ProxyMode::Manual);
  // The object and array readers take only their own form.
  EXPECT_EQ(error_of(app_settings_from_json_object(json::parse(R"(["light","system","",false,"",[]])"))),
            "invalid type: sequence, expected struct AppSettings");
  // The mirror case: an object is refused by the array reader even though the general value reader
  // would go on to look at its keys.
  EXPECT_EQ(error_of(app_settings_from_json_array(json::parse("{}"))),
            "invalid type: map, expected struct AppSettings");
}

// Unlike the application settings, both fields here have defaults, so an empty object and an empty
// array are complete inputs. A present null still fails, as does a third array element.
TEST(SettingsReaders, NetworkSettingsAndProxyMode) {
  struct Case {
    const char* args;
    std::string error;
    // Compared only when the read succeeds, so the failing rows leave it as an empty initializer.
    NetworkSettings expect;
  };
  // A short array fills fields from the front and defaults the rest: ["manual"] sets the mode and
  // keeps the default URL. The unknown key "other" is skipped whatever its value holds.
  const Case cases[] = {
      {"{}", "<read>", {ProxyMode::System, "http://127.0.0.1:7890"}},
      {"[]", "<read>", {ProxyMode::System, "http://127.0.0.1:7890"}},
      {R"(["manual"])", "<read>", {ProxyMode::Manual, "http://127.0.0.1:7890"}},
      {R"(["direct","http://x:1"])", "<read>", {ProxyMode::Direct, "http://x:1"}},
      {R"({"proxyMode":"direct","other":[1,{}]})", "<read>", {ProxyMode::Direct, "http://127.0.0.1:7890"}},
      {R"({"manualProxyUrl":null})", "invalid type: null, expected a string", {}},
      {R"(["direct","x","y"])", "invalid length 3, expected fewer elements in array", {}},
      {"1", "invalid type: integer `1`, expected struct NetworkSettings", {}},
  };
  for (const auto& c : cases) {
    auto r = network_settings_from_json_value(json::parse(c.args));
    EXPECT_EQ(error_of(r), c.error) << c.args;
    // A failed result has no value to dereference, so the record is compared only after a
    // successful read.
    if (r) {
      EXPECT_EQ(*r, c.expect) << c.args;
    }
  }
  EXPECT_EQ(to_json_text(ProxyMode::Manual), R"("manual")");
  // Ties the two name functions together: a mode whose written name the reader did not know would
  // fail here.
  for (ProxyMode m : {ProxyMode::System, ProxyMode::Direct, ProxyMode::Manual}) {
    EXPECT_EQ(proxy_mode_from_name(proxy_mode_name(m)).value(), m);
  }
  EXPECT_EQ(proxy_mode_from_json_map(json::parse(R"({"direct":null})")).value(), ProxyMode::Direct);
  // The map reader takes only the object form. The bare string, which is valid as a proxyMode
  // value elsewhere, is an error when handed to it directly.
  EXPECT_EQ(error_of(proxy_mode_from_json_map(json("direct"))), R"(invalid type: string "direct", expected map)");
}

TEST(CanvasReaders, Viewport) {
  // Each input goes through two readers. The value reader gets an already parsed tree, so its
  // errors carry no position; the text reader adds a line and column to the same kind of error.
  struct Case {
    const char* in;
    std::string value_error;  // as a command argument
    std::string text_error;   // as stored text
  };
  // Columns count from 1 and point at the last character read. In {"x":10,"y":-20} the missing
  // zoom is known only at the closing brace, column 16; the bad string "10" ends at column 9. A
  // surplus fourth array element has different messages: the value reader knows the full length 4,
  // while the text reader stops at the 7 in column 10. A repeated key is seen only in text, at the
  // end of the second "x", column 10.
  const Case cases[] = {
      {R"({"x":10,"y":-20,"zoom":1})", "<read>", "<read>"},
      {"[1,2,0.5]", "<read>", "<read>"},
      {R"({"x":10,"y":-20})", "missing field `zoom`", "missing field `zoom` at line 1 column 16"},
      {R"({"x":"10","y":0,"zoom":1})", R"(invalid type: string "10", expected f64)",
       R"(invalid type: string "10", expected f64 at line 1 column 9)"},
      {"[1,2]", "invalid length 2, expected struct CanvasViewport with 3 elements",
       "invalid length 2, expected struct CanvasViewport with 3 elements at line 1 column 5"},
      {"[1,2,0.5,7]", "invalid length 4, expected fewer elements in array", "trailing characters at line 1 column 10"},
      {R"({"x":1,"x":2,"y":3,"zoom":4})", "<read>", "duplicate field `x` at line 1 column 10"},
      {R"({"x":null,"y":3,"zoom":4})", "invalid type: null, expected f64",
       "invalid type: null, expected f64 at line 1 column 9"},
      {R"({"X":1,"y":3,"zoom":4})", "missing field `x`", "missing field `x` at line 1 column 22"},
  };
  // The value reader is fed through json::parse, which has already merged repeated keys, while the
  // text reader gets the raw characters.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(canvas_viewport_from_json_value(json::parse(c.in))), c.value_error) << c.in;
    EXPECT_EQ(error_of(canvas_viewport_from_json_text(c.in)), c.text_error) << c.in;
  }
  EXPECT_EQ(canvas_viewport_from_json_value(json::parse(R"({"x":10,"y":-20,"zoom":1})")).value(),
            (CanvasViewport{10.0, -20.0, 1.0}));
  // In an argument object a repeated key has kept its last value.
  EXPECT_EQ(canvas_viewport_from_json_value(json::parse(R"({"x":1,"x":2,"y":3,"zoom":4})"))->x, 2.0);
  // Ties the record's default member values to 60, 60 and 0.9, since the right side is a
  // default-constructed viewport.
  EXPECT_EQ(canvas_viewport_from_json_text(R"({"x":60,"y":60,"zoom":0.9})").value(), CanvasViewport{});
  // Written text reads back; a float that is not finite is written null and cannot be read back.
  CanvasViewport v{-1.25, 1e300, 0.3};
  // Exact equality of doubles is intended: the written form must carry enough digits for 0.3 and
  // 1e300 to return unchanged.
  EXPECT_EQ(canvas_viewport_from_json_text(to_json_text(v)).value(), v);
  v.zoom = std::numeric_limits<double>::infinity();
  // The text is {"x":-1.25,"y":1e300,"zoom":null}, so the null that stands for infinity ends at
  // column 32.
  EXPECT_EQ(error_of(canvas_viewport_from_json_text(to_json_text(v))),
            "invalid type: null, expected f64 at line 1 column 32");
}

// The list is read as a unit: one bad element makes the whole result an error, even when the
// elements before it are good.
TEST(CanvasReaders, PositionPatchList) {
  // One list may mix the object form and the array form. Whole numbers are accepted for the double
  // fields, and the unknown key "extra" is ignored.
  auto list = node_position_patch_list_from_json(
      json::parse(R"([{"id":"gen_1","nodeKind":"generator","posX":1,"posY":2.5,"extra":{}},["res_1","result",3,4]])"));
  // Stops the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(*list, (std::vector<NodePositionPatch>{{"gen_1", "generator", 1, 2.5}, {"res_1", "result", 3, 4}}));
  // The first row puts a valid patch before 42 to show that no partial list comes back. Key case
  // matters: "PosX" counts as an unknown key, so posX is reported missing. Unlike the network
  // settings, a short array is an error here because no field has a default.
  const std::pair<const char*, const char*> bad[] = {
      {R"([{"id":"gen_1","nodeKind":"generator","posX":1,"posY":2},42])",
       "invalid type: integer `42`, expected struct NodePositionPatch"},
      {R"([{"id":"gen_1","nodeKind":"generator","PosX":1,"posY":2}])", "missing field `posX`"},
      {R"([["res_1","result",3]])", "invalid length 3, expected struct NodePositionPatch with 4 elements"},
      {R"([["res_1","result",3,4,5]])", "invalid length 5, expected fewer elements in array"},
      {R"({"id":"gen_1"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [in, err] : bad) EXPECT_EQ(error_of(node_position_patch_list_from_json(json::parse(in))), err) << in;
}

// Separates an absent key from an empty value: the first takes the default, the second is kept as
// it was given.
TEST(GeneratorCardParamsReaders, DefaultsOnlyForMissingKeys) {
  const GeneratorCardParams d = default_generator_card_params();
  EXPECT_EQ(d.aspect_ratios, default_aspect_ratios());
  EXPECT_EQ(d.model_id, default_model_id());
  // Each input must give exactly the default record through both readers. "ModelId" differs from
  // the real key in case, so it is skipped as unknown. Null is accepted for the three optional
  // fields, whose default is already empty. The last input reaches two of them by position, after
  // an empty refImageSource.
  for (const char* in :
       {"{}", "[]", R"({"ModelId":"x","unknown":{"a":[1,2]}})",
        R"({"refTemplateTitle":null,"personaImagePath":null,"bgImagePath":null})", R"([ "", null, null ])"}) {
    EXPECT_EQ(generator_card_params_from_json_text(in).value(), d) << in;
    EXPECT_EQ(generator_card_params_from_json_value(json::parse(in)).value(), d) << in;
  }
  // Present empty values stay empty.
  auto p = generator_card_params_from_json_text(R"({"aspectRatios":[],"modelId":""})").value();
  // An empty list and an empty model id must survive the read; replacing them with defaults would
  // lose the difference between "nothing chosen" and "not sent".
  EXPECT_TRUE(p.aspect_ratios.empty());
  EXPECT_EQ(p.model_id, "");
  // Position 0 of the array form is ref_image_source, and the remaining fields take their
  // defaults.
  EXPECT_EQ(generator_card_params_from_json_value(json::parse(R"(["ref.png"])"))->ref_image_source, "ref.png");
}

TEST(GeneratorCardParamsReaders, BadValuesFailInBothChannels) {
  struct Case {
    const char* in;
    std::string value_error;
    std::string text_error;
  };
  // Null is refused for fields that are not optional, although those same keys may be left out. A
  // bad list element is reported at its own position: in {"aspectRatios":["3:4",1]} the 1 is at
  // column 24. The repeated faceMode is an error only in text, at column 26, where the second
  // key's closing quote stands.
  const Case cases[] = {
      {R"({"mainTitle":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 17"},
      {R"({"customLogoPaths":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"replaceBgEnabled":null})", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 24"},
      {R"({"aspectRatios":["3:4",1]})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 24"},
      {R"({"faceMode":5})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"([null])", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 5"},
      {R"({"faceMode":"a","faceMode":"b"})", "<read>", "duplicate field `faceMode` at line 1 column 26"},
      {"\"x\"", R"(invalid type: string "x", expected struct GeneratorCardParams)",
       R"(invalid type: string "x", expected struct GeneratorCardParams at line 1 column 3)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(generator_card_params_from_json_value(json::parse(c.in))), c.value_error) << c.in;
    EXPECT_EQ(error_of(generator_card_params_from_json_text(c.in)), c.text_error) << c.in;
  }
  // The parsed tree holds one faceMode with the later value, so this reader has no repetition to
  // report.
  EXPECT_EQ(generator_card_params_from_json_value(json::parse(R"({"faceMode":"a","faceMode":"b"})"))->face_mode, "b");
  // The text reader must consume exactly one record: an empty text, a null document, a second
  // object or a trailing letter all fail. Only failure is checked, not the message.
  for (const char* stored : {"", "null", "not json", R"({} {})", R"({"x":1}x)"}) {
    EXPECT_FALSE(generator_card_params_from_json_text(stored).has_value()) << stored;
  }
}

// Gives each of the twenty fields a value different from its default, so that a field dropped by
// the writer or the reader shows up as a mismatch instead of being hidden by the default.
TEST(GeneratorCardParamsReaders, ArrayFormAndRoundTrip) {
  GeneratorCardParams p;
  p.ref_image_source = "/builtin/templates/tpl_cutout_001.webp";
  p.ref_template_title = "手绘";
  p.persona_image_path = "/data/personas/p.png";
  p.face_mode = "f";
  p.title_mode = "clean_base";
  // The outer spaces must come back; nothing on the way may trim the text.
  p.main_title = " 主标题 ";
  p.sub_title = "副\n标题";
  p.extra_prompt = "\"quoted\"";
  // The duplicate and the empty path check that lists keep their length, order and repeats.
  p.custom_logo_paths = {"/a.png", "/a.png", ""};
  p.excluded_auto_logo_ids = {"logo_doubao"};
  p.selected_logo_ids = {"logo_kimi"};
  p.title_style = "s";
  p.subject_pop_fx = "dual_rim_light";
  p.replace_bg_enabled = true;
  p.replace_bg_mode = "prompt";
  p.bg_image_path = "/bg.png";
  p.bg_prompt_text = "海边";
  p.model_id = "nano-banana-pro";
  p.quality_tier = "4K";
  p.aspect_ratios = {"16:9", "9:16"};
  const std::string text = to_json_text(p);
  EXPECT_EQ(generator_card_params_from_json_text(text).value(), p);
  // The parsed tree sorts its keys by name, so this also shows that the reader does not depend on
  // the order in which keys arrive.
  EXPECT_EQ(generator_card_params_from_json_value(json::parse(text)).value(), p);
  // Writing the record that was read back must give the identical text, which also fixes the key
  // order.
  EXPECT_EQ(to_json_text(generator_card_params_from_json_text(text).value()), text);

  // Twenty values in the array form set every field; a twenty-first is refused.
  json arr = json::array({p.ref_image_source,    *p.ref_template_title,
                          *p.persona_image_path, p.face_mode,
                          p.title_mode,          p.main_title,
                          p.sub_title,           p.extra_prompt,
                          p.custom_logo_paths,   p.excluded_auto_logo_ids,
                          p.selected_logo_ids,   p.title_style,
                          p.subject_pop_fx,      p.replace_bg_enabled,
                          p.replace_bg_mode,     *p.bg_image_path,
                          p.bg_prompt_text,      p.model_id,
                          p.quality_tier,        p.aspect_ratios});
  // The array carries no keys, so its order is the contract: moving a field in the record's
  // sequence would put values into the wrong members or fail on their type.
  EXPECT_EQ(generator_card_params_from_json_array(arr).value(), p);
  EXPECT_EQ(generator_card_params_from_json_text(arr.dump()).value(), p);
  arr.push_back("extra");
  EXPECT_EQ(error_of(generator_card_params_from_json_array(arr)),
            "invalid length 21, expected fewer elements in array");
  // Only the start of the message is compared, because the column of the twenty-first value
  // depends on the length of all the texts before it.
  EXPECT_TRUE(error_of(generator_card_params_from_json_text(arr.dump())).starts_with("trailing characters at line 1"));
}

// Keys are matched exactly in their written form. A leading space, another case, the underscore
// spelling and the empty string all give no field, not an error or a nearest match.
TEST(GeneratorCardParamsReaders, FieldFromKey) {
  EXPECT_EQ(generator_card_params_field_from_key("refImageSource"), GeneratorCardParamsField::RefImageSource);
  EXPECT_EQ(generator_card_params_field_from_key("modelId"), GeneratorCardParamsField::ModelId);
  EXPECT_EQ(generator_card_params_field_from_key("aspectRatios"), GeneratorCardParamsField::AspectRatios);
  for (const char* k : {"ModelId", " modelId", "modelid", "", "model_id"}) {
    EXPECT_FALSE(generator_card_params_field_from_key(k).has_value()) << k;
  }
}

}  // namespace
}  // namespace vantoro
