#pragma once
// A data folder in a fresh temp folder, a store opened on it, raw SQL helpers
// for arranging rows and reading them back, and a PNG encoder for image bytes.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "workspace/store.hpp"

namespace vantoro::test {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("vantoro_library_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A w × h RGB PNG encoded by libspng.
inline std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3, 0x5a);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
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
      case SQLITE_NULL: return "NULL";
      case SQLITE_INTEGER: return std::to_string(*st.int64(c));
      case SQLITE_FLOAT: {
        std::string s = std::to_string(*st.real(c));
        return s;
      }
      default: {
        const auto* p = sqlite3_column_text(st.raw(), c);
        return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
      }
    }
  }
  sqlite::Connection* conn_;
};

// A store opened on <temp>/data with <temp>/assets as the builtin folder.
class LibraryStore : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    store.reset();
    auto s = WorkspaceStore::open(data_root(), dir.path() / "assets");
    ASSERT_TRUE(s) << s.error().message;
    store = std::move(*s);
  }

  std::filesystem::path data_root() const { return dir.path() / "data"; }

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

  TempFolder dir;
  std::shared_ptr<WorkspaceStore> store;
};

}  // namespace vantoro::test
