#pragma once
// A store opened on a fresh temp folder, with raw SQL helpers for arranging
// rows and reading them back, and a PNG encoder for image fixtures.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store_test.hpp"
#include "workspace/core/store.hpp"

namespace vantoro::test {

// A w × h RGBA PNG encoded by libspng.
inline std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h) { return flat_png(w, h, 4, 0x7f); }

class StoreFixture : public StoreTest {
 protected:
  StoreFixture() : StoreTest("vantoro_core") {}
  void SetUp() override { open_store(); }

  std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }

  // Poisons the store the way an operation ending abnormally does.
  void poison() {
    auto r = store->with_conn([](sqlite::Connection&) -> Status { throw std::runtime_error("fault"); });
    ASSERT_FALSE(r);
    ASSERT_TRUE(store->is_poisoned());
  }

  std::string default_project() { return scalar("SELECT id FROM projects ORDER BY created_at LIMIT 1"); }

  // A project row with a fixed id.
  void add_project(const std::string& id) {
    exec("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('" + id + "', 'P', 0, 0)");
  }
};

}  // namespace vantoro::test
