// The upload cache key and the unique export file.
#include "kie/run_records.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>

#include "run_harness.hpp"

namespace vantoro::testing {
namespace {

// Checks how upload cache keys and file names derive from content, and that exporting a file
// leaves existing ones alone. The expected cache key is computed here with OpenSSL, apart from the
// function under test. The export cases share one temporary folder and run in the listed order,
// because later cases depend on files written by earlier ones.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UploadCacheKey, DigestOfKeyAndImageDigests) {
  // Independent computation of the documented message.
  auto sha = [](std::string_view data) {
    std::string out(32, '\0');
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n, EVP_sha256(), nullptr);
    return out;
  };
  const std::string message = "kie-upload-v2:" + sha("sk-one") + ":" + sha("image");
  // The digests go in as 32 raw bytes each, not as hex: 14 for the prefix with its colon, 32, 1
  // for the second colon, and 32 make 79.
  ASSERT_EQ(message.size(), 79u);
  std::string expected;
  for (unsigned char c : sha(message)) {
    static constexpr char kHex[] = "0123456789abcdef";
    // High half first, so the byte 0xaf becomes "af".
    expected += kHex[c >> 4];
    expected += kHex[c & 15];
  }
  EXPECT_EQ(upload_cache_key("sk-one", bytes_of("image")), expected);

  struct Case {
    std::string key;
    std::string image;
    bool same;
  };
  // Blanks around the key do not change the result, while another key or a single changed image
  // byte does.
  for (const Case& c :
       {Case{"  sk-one\t", "image", true}, Case{"sk-two", "image", false}, Case{"sk-one", "imagf", false}}) {
    SCOPED_TRACE(c.key + "/" + c.image);
    EXPECT_EQ(upload_cache_key(c.key, bytes_of(c.image)) == expected, c.same);
  }
}

TEST(UploadFile, NameAndMimeFollowTheContent) {
  const auto bytes = bytes_of("content");
  const std::string name = upload_file_name(bytes, "jpg");
  EXPECT_TRUE(std::regex_match(name, std::regex("vt_[0-9a-f]{16}\\.jpg"))) << name;
  // The first 19 characters are "vt_" and 16 hex digits, so equal content gives an equal stem
  // whatever the extension.
  EXPECT_EQ(upload_file_name(bytes, "png").substr(0, 19), name.substr(0, 19));
  EXPECT_EQ(upload_mime_type("jpg"), "image/jpeg");
  EXPECT_EQ(upload_mime_type("webp"), "image/webp");
  EXPECT_EQ(upload_mime_type("png"), "image/png");
}

TEST(WriteUniqueFile, NeverTouchesAnExistingFile) {
  const auto root = make_temp_dir("unique");
  const auto folder = root / "a" / "b";
  const auto data = bytes_of("new bytes");
  struct Case {
    std::string name;
    std::string file_name;
    std::string ext;
    std::regex written;
  };
  // Keep the order: "name taken" needs the file from "fresh name", and the last case needs the
  // first "cut" file. The explicit length 9 carries the NUL into the string; without it the name
  // would end at "cut".
  const std::vector<Case> cases = {
      {"fresh name", "cover_3x4_000001.png", "png", std::regex("cover_3x4_000001\\.png")},
      {"name taken", "cover_3x4_000001.png", "png", std::regex("cover_3x4_000001_[0-9a-f]{6}\\.png")},
      {"name without the extension", "plain", "webp", std::regex("plain")},
      {"taken, without the extension", "plain", "webp", std::regex("plain_[0-9a-f]{6}\\.webp")},
      // The name tried is the name written: a NUL does not end it early, a
      // slash does not lead into another folder.
      {"NUL inside the name", std::string("cut\0a.png", 9), "png", std::regex("cut_a\\.png")},
      {"after a NUL it differs", std::string("cut\0b.png", 9), "png", std::regex("cut_b\\.png")},
      {"slash inside the name", "a/b.png", "png", std::regex("a_b\\.png")},
      {"the same name again", std::string("cut\0a.png", 9), "png", std::regex("cut_a_[0-9a-f]{6}\\.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_unique_file(folder, c.file_name, c.ext, data);
    ASSERT_TRUE(written) << written.error().message();
    // The folder does not exist before the first case, so the call has to create it. This check
    // also shows that "a/b.png" stayed in the folder itself.
    EXPECT_EQ(written->parent_path(), folder);
    EXPECT_TRUE(std::regex_match(written->filename().string(), c.written)) << written->filename();
    EXPECT_EQ(read_file(*written), "new bytes");
  }
  // Replaces the content written by the first case. The temporary stream closes at the end of the
  // statement, so "old" is on disk before the next write.
  std::ofstream(folder / "cover_3x4_000001.png", std::ios::trunc) << "old";
  ASSERT_TRUE(write_unique_file(folder, "cover_3x4_000001.png", "png", data));
  EXPECT_EQ(read_file(folder / "cover_3x4_000001.png"), "old");

  // A folder that cannot be made is an error, and so is its text in the warning.
  std::ofstream(root / "file") << "x";
  // A regular file stands where a parent folder is needed, so creating "sub" fails whatever
  // permissions the test runs with.
  auto refused = write_unique_file(root / "file" / "sub", "x.png", "png", data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(export_warning_text(refused.error()),
            "原图已存入软件历史库，但同步至自动导出目录失败：" + refused.error().message());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vantoro::testing
