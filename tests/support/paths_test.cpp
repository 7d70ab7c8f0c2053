// The containment test that guards the managed folders, and the recorded text
// of a path.
#include "support/paths.hpp"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

TEST(Paths, LiesInsideComparesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  const Case cases[] = {
      {"/data/covers/a.png", "/data/covers", true},
      {"/data/covers/sub/a.png", "/data/covers/", true},  // a trailing separator on the folder
      {"/data/covers", "/data/covers", false},            // the folder itself is not inside it
      {"/data/covers/", "/data/covers", false},
      {"/data/coversx/a.png", "/data/covers", false},  // a longer name is another folder
      {"/data/cover", "/data/covers", false},
      {"/data/a.png", "/data/covers", false},
      {"/other/covers/a.png", "/data/covers", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_lies_inside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
  }
}

TEST(Paths, RecordedTextIsUtf8AndReadsBack) {
  const std::filesystem::path chinese = "/data/封面/图.png";
  EXPECT_EQ(stored_path_text(chinese), "/data/封面/图.png");
  EXPECT_EQ(path_from_stored_text(stored_path_text(chinese)), chinese);
  // A file name that is not UTF-8 is recorded with U+FFFD in place of the bad byte.
  EXPECT_EQ(stored_path_text(std::filesystem::path("/data/a\xff.png")), "/data/a\xef\xbf\xbd.png");
}

}  // namespace
}  // namespace vantoro
