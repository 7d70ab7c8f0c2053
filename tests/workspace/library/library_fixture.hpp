#pragma once
// A data folder in a fresh temp folder, a store opened on it, raw SQL helpers
// for arranging rows and reading them back, and a PNG encoder for image bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store_test.hpp"
#include "workspace/core/store.hpp"

namespace vantoro::test {

// A w × h RGB PNG encoded by libspng.
inline std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h) { return flat_png(w, h, 3, 0x5a); }

// A store opened on <temp>/data with <temp>/assets as the builtin folder.
class LibraryStore : public StoreTest {
 protected:
  LibraryStore() : StoreTest("vantoro_library") {}
  void SetUp() override { reopen(); }

  void reopen() { open_store(); }

  std::filesystem::path data_root() const { return dir.path() / "data"; }

  // The id of the first project of the list (the default project of a fresh store).
  std::string first_project_id() {
    auto list = store->list_projects();
    EXPECT_TRUE(list && !list->empty());
    return list && !list->empty() ? list->front().id : std::string();
  }

  std::size_t files_in(std::string_view folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data_root() / folder)) ++n;
    return n;
  }
};

}  // namespace vantoro::test
