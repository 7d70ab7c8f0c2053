/*
 * Checks how managed image files are named, located, written and removed, using real files in
 * temporary folders. The name tests are plain input and output tables. The path tests share a
 * fixture that lays out managed folders, builtin assets and files outside both, then resolves many
 * spellings of a path against that layout. The writing tests look at the disk after each call,
 * above all after failures, where nothing may be left behind.
 */
#include "workspace/files/managed_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <optional>
#include <regex>

#include "fixture_images.hpp"
#include "temp_dir.hpp"

namespace vantoro {
namespace {
namespace fs = std::filesystem;

// Reads in binary so the bytes can be compared exactly. A file that cannot be opened gives an
// empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream closes on return, so the data can be read by the next
// statement.
void write_text(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

TEST(SanitizeFileStem, TrimsCutsAndReplacesForbiddenCharacters) {
  // Each of these characters takes three bytes in UTF-8. Keeping 36 of 40 shows that the limit
  // counts characters: the result is 108 bytes long.
  std::string cjk40, cjk36;
  for (int i = 0; i < 40; ++i) {
    cjk40 += "封";
    if (i < 36) cjk36 += "封";
  }
  // A title made up only of forbidden characters or blanks gets the fallback name, while
  // underscores typed by the user stay. The slash after 36 x's falls to the cut, so no underscore
  // replaces it. U+0080 and U+009F count as control characters, but the no-break space U+00A0 is
  // kept. Full-width punctuation is not forbidden.
  struct R {
    std::string title, want;
  } table[] = {
      {"  Alpha/Beta:Gamma \u3000", "Alpha_Beta_Gamma"},
      {"///", "Vantoro封面"},
      {"", "Vantoro封面"},
      {" \u3000\t ", "Vantoro封面"},
      {"_keep_", "_keep_"},
      {cjk40, cjk36},
      {"a\tb\nc\rd\"e*f<g>h?i\\j|k", "a_b_c_d_e_f_g_h_i_j_k"},
      {"全角：冒号／不变", "全角：冒号／不变"},
      {std::string(36, 'x') + "/", std::string(36, 'x')},
      // Control characters, a NUL among them, are replaced like the others.
      {std::string("封面\0甲", 10), "封面_甲"},
      {std::string("a\x01") + "b\x1f\x7f c", "a_b__ c"},
      {"C1\u0080\u009f\u00a0end", "C1__\u00a0end"},
      {std::string("\0\x02", 2), "Vantoro封面"},
  };
  for (const R& r : table) EXPECT_EQ(sanitize_file_stem(r.title), r.want) << r.title;
}

TEST(BuildResultFileName, JoinsStemRatioDigitsAndExtension) {
  // The number contributes the last six digits of its absolute value, padded with zeros:
  // 1718000123 gives 000123 and -5 gives 000005. LLONG_MIN has no positive counterpart in 64 bits,
  // yet must give 775808. The extension loses blanks and leading dots and is lower-cased, jpeg
  // becomes jpg, and an unlisted or empty one becomes png.
  struct R {
    std::string title, ratio;
    std::int64_t number;
    std::string ext, want;
  } table[] = {
      {"Alpha/Beta", "3:4", 1'718'000'123, "png", "Alpha_Beta_3x4_000123.png"},
      {"t", "3:4", -5, "png", "t_3x4_000005.png"},
      {"t", "3:4", 1'234'567, "png", "t_3x4_234567.png"},
      {"t", "3:4", LLONG_MIN, "png", "t_3x4_775808.png"},
      {"t", "16:9", 0, ".JPEG", "t_16x9_000000.jpg"},
      {"t", "9:16", 7, " jpg ", "t_9x16_000007.jpg"},
      {"t", "4:3", 7, "..WebP", "t_4x3_000007.webp"},
      {"t", "4:3", 7, "gif", "t_4x3_000007.png"},
      {"t", "4:3", 7, "", "t_4x3_000007.png"},
      {"", "cover", 42, "png", "Vantoro封面_cover_000042.png"},
  };
  for (const R& r : table) {
    EXPECT_EQ(build_result_file_name(r.title, r.ratio, r.number, r.ext), r.want) << r.title << " " << r.ext;
  }
}

// data/ with the five managed folders, assets/builtin/, and files outside both.
struct PathFixture : ::testing::Test {
  // Declared before the paths below because members are initialised in order and each of those is
  // built from it.
  test::TempDir tmp{"vantoro_files"};
  fs::path data = tmp.path() / "data";
  fs::path assets = tmp.path() / "assets";
  fs::path outside = tmp.path() / "outside" / "secret.png";

  void SetUp() override {
    for (auto name : {"covers", "personas", "uploads", "templates", "logos"}) fs::create_directories(data / name);
    // Shares its leading text with `uploads`, so comparing paths as plain strings instead of by
    // component would wrongly accept it.
    fs::create_directories(data / "uploads_evil");
    fs::create_directories(assets / "builtin" / "templates");
    // A folder whose literal name would turn into ".." if percent escapes were decoded.
    fs::create_directories(assets / "builtin" / "%2e%2e");
    fs::create_directories(outside.parent_path());
    write_text(assets / "builtin" / "templates" / "a.webp", "a");
    write_text(assets / "builtin" / "%2e%2e" / "x.png", "x");
    write_text(assets / "secret.png", "s");
    write_text(outside, "s");
    write_text(data / "uploads" / "ok.png", "o");
    write_text(data / "covers" / "c.png", "c");
    write_text(data / "uploads_evil" / "x.png", "e");
    // The link lies in a managed folder but its target does not, so the location has to be judged
    // after links are followed.
    fs::create_symlink(outside, data / "uploads" / "link.png");
    // The same trap for the builtin side, which has its own bounds check and its own message.
    fs::create_symlink(outside, assets / "builtin" / "escape.png");
  }

  Result<fs::path> resolve(std::string_view text) { return resolve_asset_path_in(data, text, assets); }
};

TEST_F(PathFixture, ResolvesOrRefusesEachPathForm) {
  const std::string d = data.string();
  // Expected paths are made canonical as well, since the temporary folder may itself be reached
  // through a link and the resolver returns canonical paths.
  const fs::path tpl = fs::canonical(assets / "builtin" / "templates" / "a.webp");
  // Rows that expect success fill only the first two fields and leave the rest at their defaults.
  // Among the refusals, ".." is rejected anywhere in a builtin text, even within a file name such
  // as a..webp, whereas an ordinary path may contain it as long as the result stays in a managed
  // folder. A managed folder itself is no valid answer.
  struct R {
    std::string text;
    std::optional<fs::path> ok;
    AppErrorKind kind = AppErrorKind::Validation;
    std::string message = {};
  } table[] = {
      {"", {}, AppErrorKind::Validation, std::string(kEmptyImagePathMessage)},
      {" \u3000\t", {}, AppErrorKind::Validation, std::string(kEmptyImagePathMessage)},
      // Builtin paths.
      {"  /builtin/templates/a.webp\u3000", tpl},
      {"builtin/templates/a.webp", tpl},
      {"/builtin/../outside/secret.png", {}, AppErrorKind::Validation, std::string(kBadBuiltinPathMessage)},
      {"/builtin/templates/a..webp", {}, AppErrorKind::Validation, std::string(kBadBuiltinPathMessage)},
      {"/builtin/templates\\a.webp", {}, AppErrorKind::Validation, std::string(kBadBuiltinPathMessage)},
      {"/builtin/escape.png", {}, AppErrorKind::Validation, std::string(kBuiltinOutOfBoundsMessage)},
      {"/builtin/missing.png",
       {},
       AppErrorKind::NotFound,
       std::string(kBuiltinFileMissingPrefix) + (assets / "builtin/missing.png").string()},
      // Percent escapes are kept literally, never decoded.
      {"/builtin/%2e%2e/x.png", fs::canonical(assets / "builtin" / "%2e%2e" / "x.png")},
      {"/builtin/%2e%2e/secret.png",
       {},
       AppErrorKind::NotFound,
       std::string(kBuiltinFileMissingPrefix) + (assets / "builtin/%2e%2e/secret.png").string()},
      // Not builtin: another letter case, or two slashes.
      {"Builtin/templates/a.webp",
       {},
       AppErrorKind::NotFound,
       std::string(kLocalFileMissingPrefix) + "Builtin/templates/a.webp"},
      {"//builtin/templates/a.webp",
       {},
       AppErrorKind::NotFound,
       std::string(kLocalFileMissingPrefix) + "//builtin/templates/a.webp"},
      // Ordinary paths.
      {" " + d + "/uploads/ok.png ", fs::canonical(data / "uploads" / "ok.png")},
      {d + "/covers/../uploads/./ok.png", fs::canonical(data / "uploads" / "ok.png")},
      {d + "/uploads/../../outside/secret.png",
       {},
       AppErrorKind::Validation,
       std::string(kOutsideManagedFoldersMessage)},
      {d + "/uploads/link.png", {}, AppErrorKind::Validation, std::string(kOutsideManagedFoldersMessage)},
      {d + "/uploads_evil/x.png", {}, AppErrorKind::Validation, std::string(kOutsideManagedFoldersMessage)},
      {d + "/uploads", {}, AppErrorKind::Validation, std::string(kOutsideManagedFoldersMessage)},
      {(assets / "secret.png").string(), {}, AppErrorKind::Validation, std::string(kOutsideManagedFoldersMessage)},
      {d + "/uploads/none.png",
       {},
       AppErrorKind::NotFound,
       std::string(kLocalFileMissingPrefix) + d + "/uploads/none.png"},
  };
  for (const R& r : table) {
    SCOPED_TRACE(r.text);
    auto got = resolve(r.text);
    if (r.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *r.ok);
    } else {
      // If the call succeeds by mistake, the path it accepted is printed.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().kind, r.kind);
      EXPECT_EQ(got.error().message, r.message);
    }
  }
}

// The working folder belongs to the whole process, so both calls are made first and the old folder
// is restored before any check. A failed ASSERT returns at once and would otherwise leave later
// tests in a folder that is about to be deleted.
TEST_F(PathFixture, RelativeTextIsTakenFromTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(data);
  auto got = resolve("uploads/ok.png");
  auto escaped = resolve("../outside/secret.png");
  fs::current_path(before);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, fs::canonical(data / "uploads" / "ok.png"));
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error().message, kOutsideManagedFoldersMessage);
}

TEST_F(PathFixture, RemovedManagedFolderIsSkipped) {
  // One absent managed folder must not make the lookup fail for files in the others.
  fs::remove_all(data / "covers");
  auto got = resolve((data / "uploads" / "ok.png").string());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, fs::canonical(data / "uploads" / "ok.png"));
}

// ----- Writing and clean-up ------------------------------------------------

TEST(SaveUploadImage, WritesTheBytesUnderAFreshName) {
  test::TempDir tmp{"vantoro_files"};
  fs::create_directories(tmp.path() / "uploads");
  const auto png = fixtures::encode_png(20, 20);
  const auto jpg = fixtures::encode_jpeg(20, 20);
  // Only bytes are passed in, so the extension in the returned path has to come from the detected
  // format.
  auto a = save_upload_image_in(tmp.path(), png);
  auto b = save_upload_image_in(tmp.path(), jpg);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(b.has_value()) << b.error().message;
  // The folder path goes into the pattern with its special characters escaped, so that a dot in it
  // matches only a dot. Behind it come `img_`, 32 lower-case hex digits and the extension.
  const std::regex png_name(
      std::regex_replace((tmp.path() / "uploads").string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      "/img_[0-9a-f]{32}\\.png");
  EXPECT_TRUE(std::regex_match(*a, png_name)) << *a;
  EXPECT_TRUE(b->ends_with(".jpg")) << *b;
  EXPECT_EQ(read_file(*a), std::string(png.begin(), png.end()));
  EXPECT_EQ(read_file(*b), std::string(jpg.begin(), jpg.end()));
}

TEST(SaveUploadImage, RefusedBytesOrMissingFolderWriteNothing) {
  test::TempDir tmp{"vantoro_files"};
  fs::create_directories(tmp.path() / "uploads");
  // One pixel too small on each side, so validation refuses it and the folder must still be empty
  // afterwards.
  auto bad = save_upload_image_in(tmp.path(), fixtures::encode_png(15, 15));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), AppError::validation(std::string(kImageTooSmallMessage)));
  EXPECT_TRUE(fs::is_empty(tmp.path() / "uploads"));

  // fs::remove deletes a folder only when it is empty, which the check above has just established.
  fs::remove(tmp.path() / "uploads");
  auto gone = save_upload_image_in(tmp.path(), fixtures::encode_png(16, 16));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, AppErrorKind::Storage);
  EXPECT_FALSE(fs::exists(tmp.path() / "uploads")) << "the folder must not be made again";
}

TEST(WriteFileBytes, FileCutShortIsRemoved) {
  test::TempDir tmp{"vantoro_files"};
  const fs::path file = tmp.path() / "big.png";
  // 64 KiB against a limit of 4096 bytes, so the write begins normally and fails after the file
  // already exists.
  const std::vector<std::uint8_t> bytes(64 * 1024, 0x5A);
  // A file-size limit makes the write stop part-way with EFBIG, as a full disk would.
  struct sigaction ignore {
  }, old{};
  // By default SIGXFSZ ends the process. Ignoring it turns the exceeded limit into an ordinary
  // write error.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto st = write_file_bytes(file, bytes);
  // Restored before the checks because the limit applies to the whole process and a failed ASSERT
  // would skip this step.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind, AppErrorKind::Storage);
  EXPECT_FALSE(fs::exists(file)) << "a partly written file was left behind";
  // With the limit gone the same path can be written in full, so the failed attempt left nothing
  // in the way.
  ASSERT_TRUE(write_file_bytes(file, bytes).has_value());
  EXPECT_EQ(fs::file_size(file), bytes.size());
}

TEST(WrittenFile, RemovesTheFileUnlessKept) {
  test::TempDir tmp{"vantoro_files"};
  const auto png = fixtures::encode_png(16, 16);
  const ValidatedImage image{"png", 16, 16};
  // Declared outside the block so the paths can still be examined once the owning objects are
  // destroyed.
  fs::path dropped, kept;
  {
    auto a = write_managed_image(tmp.path(), "per_a", image, png);
    auto b = write_managed_image(tmp.path(), "per_b", image, png);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->path(), tmp.path() / "per_a.png");
    dropped = a->path();
    kept = b->path();
    EXPECT_TRUE(fs::exists(dropped));
    // Gives up the clean-up for `b` only. Leaving the block then removes the file of `a`, as
    // happens when a later step fails before keep() is reached.
    b->keep();
  }  // e.g. the insert of `a` failed
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(kept));
}

TEST(RemoveFiles, SkipsWhatIsMissingOrAFolderAndRemovesFiles) {
  test::TempDir tmp{"vantoro_files"};
  write_text(tmp.path() / "a.png", "a");
  fs::create_directories(tmp.path() / "dir");
  // The missing path comes first, so the file behind it is removed only if the loop carries on
  // after a path it cannot remove.
  const std::vector<std::string> paths = {(tmp.path() / "missing.png").string(), (tmp.path() / "a.png").string(),
                                          (tmp.path() / "dir").string(), ""};
  remove_files_quietly(paths);
  EXPECT_FALSE(fs::exists(tmp.path() / "a.png"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "dir"));
  // False means that nothing was removed; a missing file is not treated as an error.
  EXPECT_FALSE(remove_file_if_exists((tmp.path() / "missing.png").string()));
  EXPECT_FALSE(remove_file_if_exists("/builtin/logos/logo_x.png"));
}

}  // namespace
}  // namespace vantoro
