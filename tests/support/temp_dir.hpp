#pragma once
// A fresh folder under the system temp folder, removed with its contents.
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace vantoro::test {

class TempDir {
 public:
  // The folder is named <prefix>_<random>_<random>.
  explicit TempDir(std::string_view prefix = "vantoro_test") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantoro::test
