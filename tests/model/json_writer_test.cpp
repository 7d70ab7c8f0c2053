/*
 * Pins the exact text that the low-level JSON writers append to a caller's string. Tables of input
 * and expected output cover string escaping and the form of doubles, a seeded random loop proves
 * that written doubles parse back, and the last test appends several scalar and list values to one
 * buffer. Comparison is by text, so a changed digit or a lost sign on zero fails.
 */
#include "model/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace vantoro {
namespace {

TEST(JsonWriter, StringEscapingAndUtf8Repair) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The control-byte row passes length 4 because its first byte is zero and would end a plain C
  // string. The stray-byte literal is split before b, which the \xff escape would otherwise take
  // as another hex digit.
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},                  // DEL is not a control below U+0020
      {"换行\n中文", "\"换行\\n中文\""},     // Chinese text is written unchanged
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},                                                       // a stray byte becomes U+FFFD
      {"\xe4\xb8", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // a cut sequence: one per byte
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // four-byte sequences stay
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, ShortestFloatForm) {
  struct Case {
    double in;
    const char* out;
  };
  // Whole values keep ".0" at 1e15 but turn to an exponent at 1e16; small ones are plain at
  // 0.001234 and exponential at 1e-7.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {60.0, "60.0"},
      {0.9, "0.9"},
      {-20.0, "-20.0"},
      {3.6, "3.6"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.001234, "0.001234"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_double(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, FloatTextReadsBackAsTheSameValue) {
  std::mt19937_64 rng(42);
  for (int k = 0; k < 20000; ++k) {
    const double v = std::bit_cast<double>(rng());
    // Infinities and NaN are written as null, which strtod cannot turn back into the value.
    if (!std::isfinite(v)) continue;
    std::string out;
    write_json_double(out, v);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
  }
}

TEST(JsonWriter, ScalarsListsAndAbsentValues) {
  std::string out;
  write_json(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  write_json(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  write_json(out, std::uint32_t{4294967295u});
  out += ' ';
  write_json(out, std::optional<std::string>{});
  out += ' ';
  write_json(out, true);
  out += ' ';
  write_json(out, std::vector<std::string>{});
  out += ' ';
  write_json(out, std::vector<std::string>{"3:4", "16:9"});
  EXPECT_EQ(out, R"(-9223372036854775808 18446744073709551615 4294967295 null true [] ["3:4","16:9"])");
}

}  // namespace
}  // namespace vantoro
