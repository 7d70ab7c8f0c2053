// Every builtin image passes the image check and has the size its catalog
// entry promises: the store uploads them as reference images, and an image
// that failed the check would make every dispatch with it fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "workspace/files/image_check.hpp"

namespace vantoro {
namespace {
namespace fs = std::filesystem;

const fs::path kPublic = fs::path(VANTORO_SOURCE_DIR) / "public";

// Returns an empty string when the file cannot be opened. Binary mode keeps the image bytes
// unchanged on platforms that translate line endings.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parsing runs with exceptions off, so malformed or missing text gives a discarded value. That
// value is not an array, and the callers' is_array assertion stops the test there.
nlohmann::json catalog(std::string_view name) {
  const std::string text = read_file(kPublic / "builtin" / name);
  EXPECT_FALSE(text.empty()) << name << " is missing";
  return nlohmann::json::parse(text, nullptr, false);
}

// Drops the leading slash, because appending an absolute path would replace kPublic instead of
// extending it. "/builtin/app-icon.png" becomes builtin/app-icon.png below kPublic. The path must
// not be empty.
Result<ValidatedImage> check_asset(std::string_view stored_path) {
  const std::string bytes = read_file(kPublic / fs::path(std::string(stored_path.substr(1))));
  return validate_image_bytes(bytes);
}

TEST(BuiltinImages, LogosPassTheCheckWithTheirSizes) {
  const nlohmann::json logos = catalog("logos.json");
  ASSERT_TRUE(logos.is_array());
  ASSERT_EQ(logos.size(), 65u);
  int square_icons = 0;
  for (const auto& entry : logos) {
    const std::string id = entry.at("id");
    const std::string path = entry.at("local_asset_path");
    SCOPED_TRACE(id);
    EXPECT_EQ(path, "/builtin/logos/" + id + ".png");
    auto image = check_asset(path);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->ext, "png");
    EXPECT_GE(image->width, 76u);
    EXPECT_LE(image->width, 480u);
    EXPECT_GE(image->height, 76u);
    EXPECT_LE(image->height, 320u);
    if (id.ends_with("_wordmark")) {
      EXPECT_EQ(image->width, 480u);
      EXPECT_EQ(image->height, 192u);
    }
    // Counts only squares of exactly 256 or 320 pixels. Of the 65 logos 52 must match, which
    // leaves 13 of other sizes or shapes.
    if (image->width == image->height && (image->width == 256 || image->width == 320)) ++square_icons;
  }
  EXPECT_EQ(square_icons, 52);
}

TEST(BuiltinImages, TemplatesAreThreeByFourWebpWithAlpha) {
  const nlohmann::json templates = catalog("templates.json");
  ASSERT_TRUE(templates.is_array());
  ASSERT_EQ(templates.size(), 6u);
  int small = 0;
  for (const auto& entry : templates) {
    const std::string id = entry.at("template_id");
    const std::string path = entry.at("local_asset_path");
    SCOPED_TRACE(id);
    EXPECT_EQ(path, "/builtin/templates/" + id + ".webp");
    auto image = check_asset(path);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->ext, "webp");
    // One template is smaller: 704 wide at 3:4 gives 938.67, stored as 938. The others are 1440
    // high, where an exact 3:4 width is 1080, and up to two pixels less is accepted.
    if (image->width == 704) {
      EXPECT_EQ(image->height, 938u);
      ++small;
    } else {
      EXPECT_GE(image->width, 1078u);
      EXPECT_LE(image->width, 1080u);
      EXPECT_EQ(image->height, 1440u);
    }
    EXPECT_EQ(nearest_aspect_ratio(image->width, image->height), entry.at("native_aspect_ratio").get<std::string>());
    // The extended header (VP8X) carries the alpha flag.
    const std::string bytes = read_file(kPublic / path.substr(1));
    // The RIFF header takes bytes 0 to 11, the chunk name 12 to 15 and the chunk size 16 to 19, so
    // the flags are in byte 20, where 0x10 is the alpha bit.
    ASSERT_GT(bytes.size(), 21u);
    EXPECT_EQ(bytes.substr(12, 4), "VP8X");
    EXPECT_TRUE(static_cast<unsigned char>(bytes[20]) & 0x10) << "no alpha";
  }
  EXPECT_EQ(small, 1);
}

TEST(BuiltinImages, AppIconIsA256SquarePng) {
  auto image = check_asset("/builtin/app-icon.png");
  ASSERT_TRUE(image.has_value()) << image.error().message;
  EXPECT_EQ(*image, (ValidatedImage{"png", 256, 256}));
}

}  // namespace
}  // namespace vantoro
