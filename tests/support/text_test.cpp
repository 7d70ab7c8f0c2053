/*
 * Checks the text helpers on non-ASCII and malformed input, and the shape and uniqueness of
 * generated ids.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/ids.hpp"

namespace vantoro {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  abc  ", "abc"},
      {"\u3000标题\u3000", "标题"},
      {"\u00A0\t\r\n x \u2029", "x"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width space and BOM are not white space
      {"\u3000\u3000", ""},
      {"", ""},
      {"a \u3000 b", "a \u3000 b"},
      {"\xff ", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, CountAndCutByScalarValues) {
  // Two Chinese characters, two letters and one emoji make 5 scalar values, though they take
  // 3+3+1+1+4 = 12 bytes.
  EXPECT_EQ(char_count("标题ab😀"), 5u);
  EXPECT_EQ(cut_chars("标题ab😀x", 5), "标题ab😀");
  EXPECT_EQ(cut_chars("标题", 1), "标");
  EXPECT_EQ(cut_chars("abc", 10), "abc");
  EXPECT_EQ(cut_chars("abc", 0), "");
}

TEST(Text, LowerCasing) {
  EXPECT_EQ(to_lower_full("GPT-Image ÄÖ Σ"), "gpt-image äö σ");
  // Full lower-casing can lengthen text: this one letter becomes an i followed by a combining dot.
  EXPECT_EQ(to_lower_full("İ"), "i\u0307");
  EXPECT_EQ(ascii_lower("ABC ÄÖ"), "abc ÄÖ");
  EXPECT_EQ(repair_utf8("a\xffz"), "a\uFFFDz");
}

TEST(Ids, PrefixAndUuidShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_id("proj_");
    ASSERT_EQ(id.size(), 5u + 32u);
    EXPECT_EQ(id.substr(0, 5), "proj_");
    // After the 5-character prefix come 32 hex digits without hyphens. Digit 12 is the UUID
    // version and digit 16 carries the variant bits, which limits it to 8, 9, a or b.
    EXPECT_EQ(id[5 + 12], '4');
    EXPECT_NE(std::string("89ab").find(id[5 + 16]), std::string::npos);
    for (char c : id.substr(5)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_GT(unix_now_secs(), 1700000000);
}

}  // namespace
}  // namespace vantoro
