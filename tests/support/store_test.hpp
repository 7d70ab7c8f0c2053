#pragma once
// What the store's tests share: raw SQL on a connection with single values
// read back as text (`Sql`), a flat PNG encoded by libspng, and a fixture with
// a store opened on a fresh temp folder (`StoreTest`).
#include <gtest/gtest.h>
#include <spng.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"
#include "workspace/core/store.hpp"

namespace vantoro::test {

// A w × h PNG of `channels` 3 (RGB) or 4 (RGBA), every sample `fill`; empty
// when libspng refuses.
inline std::vector<std::uint8_t> flat_png(std::uint32_t w, std::uint32_t h, int channels, std::uint8_t fill) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels, fill);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  std::vector<std::uint8_t> out;
  if (spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &size, &err);
    if (buf != nullptr) {
      out.assign(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
      std::free(buf);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// Runs SQL on a connection and reads single values back.
class Sql {
 public:
  explicit Sql(sqlite::Connection& conn) : conn_(&conn) {}

  void exec(const std::string& sql) {
    auto r = conn_->exec_batch(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }

  // The first column of the first row as text (numbers in decimal, NULL as
  // "NULL"); "<none>" when there is no row.
  std::string scalar(const std::string& sql) {
    auto st = conn_->prepare(sql);
    if (!st) return "<error: " + st.error().message + ">";
    auto row = st->step();
    if (!row) return "<error: " + row.error().message + ">";
    if (!*row) return "<none>";
    return cell(*st, 0);
  }

  // Every row, its columns joined by "|", rows joined by "\n".
  std::string rows(const std::string& sql) {
    auto st = conn_->prepare(sql);
    if (!st) return "<error: " + st.error().message + ">";
    std::string out;
    while (true) {
      auto row = st->step();
      if (!row) return out + "<error: " + row.error().message + ">";
      if (!*row) return out;
      if (!out.empty()) out += "\n";
      for (int c = 0; c < st->column_count(); ++c) {
        if (c) out += "|";
        out += cell(*st, c);
      }
    }
  }

  std::int64_t integer(const std::string& sql) { return std::stoll(scalar(sql)); }

 private:
  static std::string cell(const sqlite::Statement& st, int c) {
    switch (st.column_type(c)) {
      case SQLITE_NULL:
        return "NULL";
      case SQLITE_INTEGER:
        return std::to_string(*st.int64(c));
      case SQLITE_FLOAT:
        return std::to_string(*st.real(c));
      default: {
        const auto* p = sqlite3_column_text(st.raw(), c);
        return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
      }
    }
  }
  sqlite::Connection* conn_;
};

// A store opened on <temp>/data with <temp>/assets as the builtin folder, and
// raw SQL on its connection.
class StoreTest : public ::testing::Test {
 public:
  explicit StoreTest(std::string_view temp_prefix) : dir(temp_prefix) {}

  // Opens the store, closing the one open before.
  void open_store() {
    store.reset();
    auto s = WorkspaceStore::open(dir.path() / "data", dir.path() / "assets");
    ASSERT_TRUE(s) << s.error().message;
    store = std::move(*s);
  }

  void exec(const std::string& sql) {
    auto g = store->lock_conn();
    ASSERT_TRUE(g);
    Sql(g->conn()).exec(sql);
  }
  std::string scalar(const std::string& sql) {
    auto g = store->lock_conn();
    if (!g) return "<locked>";
    return Sql(g->conn()).scalar(sql);
  }
  std::string rows(const std::string& sql) {
    auto g = store->lock_conn();
    if (!g) return "<locked>";
    return Sql(g->conn()).rows(sql);
  }
  std::int64_t integer(const std::string& sql) { return std::stoll(scalar(sql)); }
  // The rows of a table, with an optional WHERE after the name.
  std::int64_t count(const std::string& table_and_where) { return integer("SELECT count(*) FROM " + table_and_where); }

  TempDir dir;
  std::shared_ptr<WorkspaceStore> store;
};

}  // namespace vantoro::test
