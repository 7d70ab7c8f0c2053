// Large `bytes` arguments read straight into a byte vector.
#include "model/bytes_argument.hpp"

#include <gtest/gtest.h>

#include <random>

#include "model/json_reader.hpp"

namespace vantoro {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

TEST(BytesArgument, ReadsBytesAndKeepsTheOtherArguments) {
  struct Case {
    const char* args;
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
  };
  for (const auto& c : cases) {
    auto r = read_args_with_bytes(c.args);
    ASSERT_TRUE(r.has_value()) << c.args << ": " << r.error().message;
    EXPECT_EQ(r->bytes, c.bytes) << c.args;
    EXPECT_EQ(r->args, json::parse(c.rest)) << c.args;
  }
}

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
    EXPECT_TRUE(r.error().in_bytes) << args;
    EXPECT_EQ(r.error().message, message) << args;
    // The same text as the value reader gives for a parsed argument.
    EXPECT_EQ(byte_list_from_json_value(json::parse(args)["bytes"]).error(), message) << args;
  }
}

TEST(BytesArgument, MalformedArgumentText) {
  for (const char* args : {"", "[]", "null", R"({"bytes":[1,2})", R"({"bytes":[1,]})", R"({"bytes":[01]})",
                           R"({"bytes":[1 2]})", R"({"bytes":[1]} x)", R"({"a":tru})", R"({"a":1,})", R"({"a" 1})",
                           R"({"bytes":[1],)", "{\"a\":\"\xff\"}", R"({"bytes":[256,]})"}) {
    auto r = read_args_with_bytes(args);
    ASSERT_FALSE(r.has_value()) << args;
    EXPECT_FALSE(r.error().in_bytes) << args << ": " << r.error().message;
  }
}

TEST(BytesArgument, EveryLengthAndLayoutMatchesTheParsedValue) {
  // Short arrays of every length end at every position of the eight-byte
  // steps of the fast loop; some with spaces around the numbers.
  std::mt19937 rng(5);
  for (std::size_t len = 0; len < 40; ++len) {
    for (int spaced = 0; spaced < 2; ++spaced) {
      Bytes expect(len);
      std::string text = R"({"bytes":[)";
      for (std::size_t k = 0; k < len; ++k) {
        const unsigned digits = rng() % 3;
        expect[k] = static_cast<std::uint8_t>(digits == 0   ? rng() % 10
                                              : digits == 1 ? 10 + rng() % 90
                                                            : 100 + rng() % 156);
        if (k) text += spaced && k % 3 == 0 ? " , " : ",";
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
  std::mt19937 rng(7);
  Bytes expect(300000);
  for (auto& b : expect) b = static_cast<std::uint8_t>(rng());
  json args = {{"groupId", "grp_default"}, {"title", "大图"}, {"bytes", expect}};
  auto r = read_args_with_bytes(args.dump());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r->bytes, expect);
  args.erase("bytes");
  EXPECT_EQ(r->args, args);
}

}  // namespace
}  // namespace vantoro
