#pragma once
// A store opened on a fresh temp folder, with raw SQL helpers for arranging
// rows and reading them back, and a PNG encoder for image fixtures.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "workspace/store.hpp"

namespace vantoro::test {

// A w × h RGBA PNG encoded by libspng.
inline std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 0x7f);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<std::uint8_t> out;
  if (spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &size, &err);
    if (buf != nullptr) {
      out.assign(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
      free(buf);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = WorkspaceStore::open(dir.path() / "data", dir.path() / "assets");
    ASSERT_TRUE(s) << s.error().message;
    store = std::move(*s);
  }

  void exec(const std::string& sql) {
    auto g = store->lock_conn();
    ASSERT_TRUE(g);
    auto r = g->conn().exec_batch(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }

  // The first column of the first row as text (integers and reals written in
  // decimal, NULL as "NULL"); "<none>" when there is no row.
  std::string scalar(const std::string& sql) {
    auto g = store->lock_conn();
    EXPECT_TRUE(g);
    auto st = g->conn().prepare(sql);
    EXPECT_TRUE(st) << (st ? "" : st.error().message);
    if (!st) return "<error>";
    auto row = st->step();
    if (!row || !*row) return "<none>";
    switch (st->column_type(0)) {
      case SQLITE_NULL: return "NULL";
      case SQLITE_INTEGER: return std::to_string(*st->int64(0));
      case SQLITE_FLOAT: {
        std::string t = std::to_string(*st->real(0));
        return t;
      }
      default: return *st->text(0);
    }
  }
  std::int64_t count(const std::string& table) { return std::stoll(scalar("SELECT count(*) FROM " + table)); }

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

  TempDir dir;
  std::shared_ptr<WorkspaceStore> store;
};

}  // namespace vantoro::test
