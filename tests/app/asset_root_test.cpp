// Where the builtin images are looked for: the resource folder when it holds
// an entry named "builtin", else public/ below the working folder when it has
// builtin/, else ../public, untested.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/setup.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

class WorkingDir {
 public:
  explicit WorkingDir(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(BuiltinAssetRoot, ResourceFolderThenWorkingFolderThenParent) {
  std::random_device rd;
  const fs::path root = fs::temp_directory_path() / ("vantoro_asset_root_" + std::to_string(rd()));
  const fs::path resources = root / "resources";
  const fs::path work = root / "work";
  fs::create_directories(resources);
  fs::create_directories(work);
  WorkingDir cwd(work);
  const fs::path here = fs::current_path();
  const PathSource resource_dir = [&]() -> Result<fs::path> { return resources; };
  const PathSource no_resource_dir = []() -> Result<fs::path> { return fail(AppError::storage("unknown")); };

  // Nothing anywhere: ../public below the working folder, even though it is missing.
  EXPECT_EQ(resolve_builtin_asset_root(resource_dir), here / ".." / "public");
  EXPECT_EQ(resolve_builtin_asset_root(no_resource_dir), here / ".." / "public");
  EXPECT_EQ(resolve_builtin_asset_root(PathSource()), here / ".." / "public");

  // public/builtin in the working folder.
  fs::create_directories(work / "public" / "builtin");
  EXPECT_EQ(resolve_builtin_asset_root(resource_dir), here / "public");
  EXPECT_EQ(resolve_builtin_asset_root(no_resource_dir), here / "public");

  // Any entry named "builtin" in the resource folder wins, a plain file too.
  std::ofstream(resources / "builtin") << "x";
  EXPECT_EQ(resolve_builtin_asset_root(resource_dir), resources);
  EXPECT_EQ(resolve_builtin_asset_root(no_resource_dir), here / "public");

  fs::current_path(root);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace vantoro
