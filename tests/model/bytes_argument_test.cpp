// Large `bytes` arguments read straight into a byte vector.
#include "model/bytes_argument.hpp"

#include <gtest/gtest.h>

#include <random>

#include "model/json_reader.hpp"

namespace vantoro {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Each row pairs an argument text with the bytes to split off and the JSON to be left over.
// Blanks, escaped keys and repeated keys change how the text is scanned but not what it means, so
// such rows give the same kind of result as the compact form.
TEST(BytesArgument, ReadsBytesAndKeepsTheOtherArguments) {
  struct Case {
    const char* args;
    // nullopt means that no top-level `bytes` key was found, while an empty vector means the key
    // held `[]`. A `bytes` key inside a nested object is not taken out and stays in the rest.
    std::optional<Bytes> bytes;
    const char* rest;
  };
  const Case cases[] = {
      {R"({"bytes":[]})", Bytes{}, "{}"},
      {R"({"projectId":"p","bytes":[0,1,9,10,99,100,255],"posX":null})", Bytes{0, 1, 9, 10, 99, 100, 255},
       R"({"posX":null,"projectId":"p"})"},
      {" {\n \"bytes\" : [ 7 ,\t8\r\n, 9 ] , \"title\" : \"a,]\\\"}\" } ", Bytes{7, 8, 9}, R"({"title":"a,]\"}"})"},
      {R"({"title":"x"})", std::nullopt, R"({"title":"x"})"},
      {R"({"nested":{"bytes":[1,2]},"list":[[{"a":"]"}]]})", std::nullopt,
       R"({"list":[[{"a":"]"}]],"nested":{"bytes":[1,2]}})"},
      // A repeated key keeps its last value, as in a parsed argument object.
      {R"({"bytes":[1],"bytes":[2,3],"a":1,"a":2})", Bytes{2, 3}, R"({"a":2})"},
      {R"({"bytes":[300],"bytes":[4]})", Bytes{4}, "{}"},
      {R"({"b\u0079tes":[5]})", Bytes{5}, "{}"},  // the key as escaped text
      {R"({"bytes":[-0,0]})", Bytes{0, 0}, "{}"},
      // Any blank JSON allows, wherever it allows it: after a comma the fast
      // loop has taken, before a short tail, around the brackets.
      {R"({"bytes":[137, 80, 78]})", Bytes{137, 80, 78}, "{}"},
      {"{\"bytes\":[1,2,\n\t3,\r\n4 , 5,  255 ]}", Bytes{1, 2, 3, 4, 5, 255}, "{}"},
      {R"({"bytes":[ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ]})", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       "{}"},
  };
  for (const auto& c : cases) {
    auto r = read_args_with_bytes(c.args);
    // The streamed r.error() is evaluated only when the assertion fails, so it is not touched for
    // a successful result.
    ASSERT_TRUE(r.has_value()) << c.args << ": " << r.error().message;
    EXPECT_EQ(r->bytes, c.bytes) << c.args;
    // Both sides are compared as parsed values, so key order and spacing in the rest do not
    // matter.
    EXPECT_EQ(r->args, json::parse(c.rest)) << c.args;
  }
}

// A number that is whole but written as a float, such as 1e2, is refused by type and shown as
// `100.0`. An integer outside 0 to 255 is refused by value and keeps its digits.
TEST(BytesArgument, BadBytesAreNamedLikeTheValueReader) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"bytes":[1,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"bytes":[1000]})", "invalid value: integer `1000`, expected u8"},
      {R"({"bytes":[-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"bytes":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"bytes":[1e2]})", "invalid type: floating point `100.0`, expected u8"},
      {R"({"bytes":[1,"a",2]})", R"(invalid type: string "a", expected u8)"},
      {R"({"bytes":[null]})", "invalid type: null, expected u8"},
      {R"({"bytes":[[1]]})", "invalid type: sequence, expected u8"},
      {R"({"bytes":null})", "invalid type: null, expected a sequence"},
      {R"({"bytes":"AAEC"})", R"(invalid type: string "AAEC", expected a sequence)"},
      {R"({"bytes":{"0":1}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [args, message] : cases) {
    auto r = read_args_with_bytes(args);
    ASSERT_FALSE(r.has_value()) << args;
    // The flag tells that the fault lies in `bytes`; the message itself names neither the key nor
    // a position.
    EXPECT_TRUE(r.error().in_bytes) << args;
    EXPECT_EQ(r.error().message, message) << args;
    // The same text as the value reader gives for a parsed argument.
    EXPECT_EQ(byte_list_from_json_value(json::parse(args)["bytes"]).error(), message) << args;
  }
}

TEST(BytesArgument, MalformedArgumentText) {
  struct Case {
    const char* args;
    // `{"bytes":[1],` counts as outside, because the array had already closed when the text ended.
    // `[256,]` is inside whichever of its two faults is met first.
    bool in_bytes;  // the fault lies inside the `bytes` value
  };
  const Case cases[] = {
      {"", false},
      {"[]", false},
      {"null", false},
      {R"({"bytes":[1]} x)", false},
      {R"({"a":tru})", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({"bytes":[1],)", false},
      {"{\"a\":\"\xff\"}", false},
      {R"({"bytes":[1,2})", true},
      {R"({"bytes":[1,]})", true},
      {R"({"bytes":[1, ]})", true},
      {R"({"bytes":[01]})", true},
      {R"({"bytes":[1 2]})", true},
      {R"({"bytes":[256,]})", true},
      {R"({"bytes":tru})", true},
  };
  for (const Case& c : cases) {
    auto r = read_args_with_bytes(c.args);
    ASSERT_FALSE(r.has_value()) << c.args;
    // Only the place of the fault is fixed here; the message is printed for help but not compared.
    EXPECT_EQ(r.error().in_bytes, c.in_bytes) << c.args << ": " << r.error().message;
  }
}

TEST(BytesArgument, EveryLengthAndLayoutMatchesTheParsedValue) {
  // Short arrays of every length end at every position of the eight-byte
  // steps of the fast loop; some with spaces around the numbers.
  std::mt19937 rng(5);
  // Lengths 0 to 39 with numbers of one to three digits shift the closing bracket through the
  // steps, and length 0 covers the empty array.
  for (std::size_t len = 0; len < 40; ++len) {
    for (int spaced = 0; spaced < 2; ++spaced) {
      Bytes expect(len);
      std::string text = R"({"bytes":[)";
      for (std::size_t k = 0; k < len; ++k) {
        // The digit count is drawn first so that short and long numbers are about equally common.
        // A plain draw from 0 to 255 would give three digits in 156 of 256 cases. The three ranges
        // are 0 to 9, 10 to 99 and 100 to 255, so the cast loses nothing.
        const unsigned digits = rng() % 3;
        expect[k] = static_cast<std::uint8_t>(digits == 0   ? rng() % 10
                                              : digits == 1 ? 10 + rng() % 90
                                                            : 100 + rng() % 156);
        // No separator comes before the first number. In the spaced layout k = 1, 2, 3 give `, `,
        // then `,`, then ` , `, so blanked and bare commas alternate within one array.
        if (k) text += spaced && k % 3 == 0 ? " , " : spaced && k % 3 == 1 ? ", " : ",";
        text += std::to_string(expect[k]);
      }
      text += spaced ? " ]}" : "]}";
      auto r = read_args_with_bytes(text);
      ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message;
      EXPECT_EQ(*r->bytes, expect) << text;
    }
  }
}

TEST(BytesArgument, LargeArrayMatchesTheParsedValue) {
  // The fixed seed gives the same array on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  Bytes expect(300000);
  for (auto& b : expect) b = static_cast<std::uint8_t>(rng());
  json args = {{"groupId", "grp_default"}, {"title", "大图"}, {"bytes", expect}};
  // dump() writes no blanks, so this is the compact layout at full size, with text that is not
  // ASCII in a neighbouring argument.
  auto r = read_args_with_bytes(args.dump());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r->bytes, expect);
  // Once the text has been made, dropping `bytes` from the source object leaves exactly what the
  // reader should return as the rest.
  args.erase("bytes");
  EXPECT_EQ(r->args, args);
}

}  // namespace
}  // namespace vantoro
