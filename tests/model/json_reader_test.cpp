// The rules that every record reader shares: what is found is named the same
// way in both channels, and the text channel is strict.
#include "model/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"

namespace vantoro {
namespace {

using nlohmann::json;

// Integer or floating point is decided by how the number is written, so 1e2 is named as `100.0`.
// Strings are shown with their escapes put back, while arrays and objects are named by kind alone.
TEST(JsonReader, FoundValuesAreNamedOneWay) {
  struct Case {
    const char* value;
    const char* found;
  };
  const Case cases[] = {
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e2", "floating point `100.0`"},
      {"null", "null"},
      {"false", "boolean `false`"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    const json v = json::parse(c.value);
    EXPECT_EQ(describe_json_value(v), c.found);
    // The same value inside stored text gives the same words, plus a position.
    std::string text = std::string("[") + c.value + "]";
    // A list of strings refuses every other kind of element, so wrapping the value in one makes
    // the text route describe it.
    auto r = string_list_from_json_text(text);
    // A string is what the list wants, so for those rows there is no error text to compare.
    if (v.is_string()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(
          r.error().starts_with(std::string("invalid type: ") + c.found + ", expected a string at line 1 column "))
          << r.error();
    }
  }
}

// These readers work on parsed values, where no position exists, so the errors are compared whole.
TEST(JsonReader, PlainArgumentValues) {
  EXPECT_EQ(string_from_json_value(json("x")).value(), "x");
  EXPECT_EQ(string_from_json_value(json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(bool_from_json_value(json(1)).error(), "invalid type: integer `1`, expected a boolean");
  // An integer is accepted where a double is wanted, but not the other way round: 1.5 is refused
  // as an i64 below.
  EXPECT_EQ(f64_from_json_value(json(7)).value(), 7.0);
  EXPECT_EQ(f64_from_json_value(json("7")).error(), R"(invalid type: string "7", expected f64)");
  EXPECT_EQ(i64_from_json_value(json(-3)).value(), -3);
  EXPECT_EQ(i64_from_json_value(json(1.5)).error(), "invalid type: floating point `1.5`, expected i64");
  // 2^63 is one more than the largest i64. It is still an integer, so the error speaks of the
  // value and not of the type.
  EXPECT_EQ(i64_from_json_value(json(std::uint64_t{1} << 63)).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(string_list_from_json_value(json::parse(R"(["a",""])")).value(), (std::vector<std::string>{"a", ""}));
  // The error describes the element that failed but does not give its index.
  EXPECT_EQ(string_list_from_json_value(json::parse(R"(["a",1])")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(string_list_from_json_value(json(nullptr)).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ(byte_list_from_json_value(json::parse("[0,255]")).value(), (std::vector<std::uint8_t>{0, 255}));
  // 256 and -1 are the nearest integers outside the range, and 0 and 255 above are its two ends.
  EXPECT_EQ(byte_list_from_json_value(json::parse("[256]")).error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(byte_list_from_json_value(json::parse("[-1]")).error(), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(byte_list_from_json_value(json::parse("[0.5]")).error(), "invalid type: floating point `0.5`, expected u8");
}

TEST(JsonReader, StrictTextRules) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  // Columns count from 1. In `{"x":1,"x":2` the second key fills columns 8 to 10 and the error
  // points at its closing quote, column 10. A missing field is reported at the closing brace, and
  // trailing characters at the first one that is not blank.
  const Case cases[] = {
      {R"({"x":60,"y":60,"zoom":0.9})", nullptr},
      {" \t\r\n{\"x\":1,\"y\":2,\"zoom\":3} \t\r\n", nullptr},
      {R"({"x":1,"x":2,"y":1,"zoom":1})", "duplicate field `x` at line 1 column 10"},
      // A repeated key the record does not know is skipped like any unknown key.
      {R"({"foo":1,"foo":[1,{"a":null}],"x":1,"y":2,"zoom":3})", nullptr},
      {"{\"x\":1,\n\"y\":2,\n\"y\":3,\"zoom\":1}", "duplicate field `y` at line 3 column 3"},
      {R"({"x":1,"y":2,"zoom":3} x)", "trailing characters at line 1 column 24"},
      {R"({"x":1,"y":2,"zoom":3}{})", "trailing characters at line 1 column 23"},
      {"{\"x\":1,\"y\":2,\"zoom\":3}\f", "trailing characters at line 1 column 23"},  // not JSON whitespace
      {"\xEF\xBB\xBF{\"x\":1,\"y\":2,\"zoom\":3}", "expected value at line 1 column 1"},
      {R"({"x":1,"y":2})", "missing field `zoom` at line 1 column 13"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column "
       "0"},
      {"null", "invalid type: null, expected struct CanvasViewport at line 1 column 4"},
      // Text that is not JSON fails as such, even after a value that cannot be read.
      {R"({"x":"bad","y":[1,}})",
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 19"},
      {R"({"x":"bad","skip":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 146"},
  };
  for (const auto& c : cases) {
    // The viewport record serves as the sample because it has three required numbers, so a row can
    // be short and still break one rule.
    auto r = canvas_viewport_from_json_text(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      // The whole message is compared, position included, so changing a row's text can move the
      // expected column. In the last row the first bracket stands at column 19 and the object is
      // level 1, so level 129 is reached at 19 + 127 = 146.
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// The wording is left open here; what counts is that the read fails and that the message carries a
// position.
TEST(JsonReader, MalformedTextFailsWithAPosition) {
  const char* texts[] = {"{\"x\":1,\n\"y\":2,\"zoom\":nul}", "{\"x\":1,}", "[1,2", "{\"x\":\"\xff\"}", "{'x':1}"};
  for (const char* t : texts) {
    auto r = canvas_viewport_from_json_text(t);
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
  // The value of an unknown key is passed over, but it must still be JSON.
  const char* unknown_values[] = {
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xe4\xb8\"",
      "\"a\x01\"",
      R"("\x")",
      R"("\u12g4")",
      "01",
      "1.",
      "-",
      ".5",
      "+1",
      "1e",
      "1e999",
      "tru",
      "[1,]",
      R"({"a"})",
      R"({"a":1,})",
  };
  // The values cover unpaired surrogates, broken UTF-8, raw control characters, bad escapes, bad
  // numbers, and unfinished arrays and objects. `1e999` is well-formed but too large for a double,
  // and it is refused even though the value is not used.
  for (const char* v : unknown_values) {
    // All three known fields are present and valid, so only the value of `skip` can make the read
    // fail.
    const std::string t = std::string(R"({"x":1,"y":2,"zoom":3,"skip":)") + v + "}";
    auto r = canvas_viewport_from_json_text(t);
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
  // The column restarts on each line. In `"y":2,"zoom":nul}` the letters `nul` take columns 14 to
  // 16, so the fault shows at the brace in column 17.
  EXPECT_TRUE(
      canvas_viewport_from_json_text("{\"x\":1,\n\"y\":2,\"zoom\":nul}").error().ends_with(" at line 2 column 17"));
}

// A stored text reads to the same record as the parsed value of that text,
// and fails with the same words (plus a position).
TEST(JsonReader, StoredTextReadsLikeTheParsedValue) {
  // The rows mix escapes, surrogate pairs, escaped key names, unknown nested values and the array
  // form, and some must fail, so both branches below are used.
  const char* params_texts[] = {
      R"({"mainTitle":"a\n\t\"\\\/\u4e2d\ud83d\ude00\u0000b","subTitle":"中文 \u00e9\u007f\b\f\r"})",
      "{\"extraPrompt\":\"\x7f \xf4\x8f\xbf\xbf \xf0\x9f\x98\x80\",\"aspectRatios\":[]}",
      R"({"\u006dodelId":"m","aspectRatios":["\u0033:4",""],"replaceBgEnabled":true})",  // keys are compared unescaped
      R"({"unknown":{"a":[1,-2.5e3,"\ud83d\ude00",true,null,{"b":{}}],"c":"\""},"modelId":"m","x":[]})",
      R"(["p",null,"q","f","t","","","",["\\\\srv\\a.png",""]])",
      R"({"mainTitle":"\u4e2d","faceMode":7})",
      R"({"aspectRatios":["a","\n",1.5e300]})",
      R"({"refTemplateTitle":"\ud83d\ude00\u0001","titleMode":false})",
  };
  for (const char* t : params_texts) {
    auto from_text = generator_card_params_from_json_text(t);
    auto from_value = generator_card_params_from_json_value(json::parse(t));
    // Both routes must agree on success before either result is opened; otherwise the branches
    // below could read a value or an error that is not there.
    ASSERT_EQ(from_text.has_value(), from_value.has_value()) << t;
    if (from_text) {
      EXPECT_EQ(*from_text, *from_value) << t;
    } else {
      // The text error must be the value error followed by its position, so neither route can
      // change its wording alone.
      EXPECT_TRUE(from_text.error().starts_with(from_value.error() + " at line 1 column ")) << from_text.error();
    }
  }
  // These numbers lie at or just past the limits: 18446744073709551616 is one above the largest
  // u64 and -9223372036854775809 one below the smallest i64. 1e-400 is too small for a double, and
  // 5e-324 rounds to the smallest one above zero.
  const char* viewport_texts[] = {
      R"({"x":18446744073709551616,"y":-9223372036854775809,"zoom":1e-400})",
      R"({"x":-0,"y":0.1,"zoom":5e-324})",
      R"({"x":18446744073709551615,"y":-9223372036854775808,"zoom":-0.0})",
      "[1E+2,-1e2,1.5]",
      R"({"x":"\ud83d\ude00","y":1,"zoom":1})",
      R"({"x":1,"y":2,"zoom":"\u0001"})",
      R"({"x":1,"y":2,"zoom":true})",
  };
  for (const char* t : viewport_texts) {
    auto from_text = canvas_viewport_from_json_text(t);
    auto from_value = canvas_viewport_from_json_value(json::parse(t));
    ASSERT_EQ(from_text.has_value(), from_value.has_value()) << t;
    if (from_text) {
      EXPECT_EQ(*from_text, *from_value) << t;
    } else {
      EXPECT_TRUE(from_text.error().starts_with(from_value.error() + " at line 1 column ")) << from_text.error();
    }
  }
}

TEST(JsonReader, NestingDeeperThan128IsRefused) {
  // Gives `depth` arrays, one inside the other, with the innermost empty.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 128 levels are parsed (and then fail only because an array is not a string).
  EXPECT_EQ(string_list_from_json_text(nested(128)).error(),
            "invalid type: sequence, expected a string at line 1 column 2");
  // The error points at the opening bracket that goes one level too deep, here the 129th
  // character.
  EXPECT_EQ(string_list_from_json_text(nested(129)).error(), "recursion limit exceeded at line 1 column 129");
  // Unknown keys count too: depth is refused wherever it occurs.
  std::string deep = R"({"skip":)" + nested(200) + "}";
  // The object around the arrays is a level of its own, so an array under a key has one level less
  // to use.
  EXPECT_TRUE(canvas_viewport_from_json_text(deep).error().starts_with("recursion limit exceeded"));
}

TEST(JsonReader, StoredTextList) {
  EXPECT_EQ(string_list_from_json_text(R"(["3:4","16:9"])").value(), (std::vector<std::string>{"3:4", "16:9"}));
  EXPECT_EQ(string_list_from_json_text("[]").value(), std::vector<std::string>{});
  // The list must be the whole text and hold only strings, so a null element, a second list after
  // the first and a bare string are refused, and so is empty text.
  for (const char* bad : {"", "null", R"({"a":1})", R"(["a",null])", R"(["a"] ["b"])", R"("3:4")"}) {
    EXPECT_FALSE(string_list_from_json_text(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vantoro
