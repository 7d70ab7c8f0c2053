#pragma once
// Helpers shared by the store's source files (not part of the store's
// interface): early-return macros for Result values and the statement helpers
// every table module uses.
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "workspace/core/sqlite.hpp"

// Evaluates a Result<T>; on failure returns its error from the enclosing
// function, otherwise declares `name` holding the value.
#define STORE_TRY(name, expr)                                                     \
  auto name##_result_ = (expr);                                                   \
  if (!name##_result_) return ::vantoro::fail(std::move(name##_result_.error())); \
  auto name = std::move(*name##_result_)

// Evaluates a Status (or any Result) and returns its error on failure.
#define STORE_CHECK(expr)                                                         \
  do {                                                                            \
    auto check_result_ = (expr);                                                  \
    if (!check_result_) return ::vantoro::fail(std::move(check_result_.error())); \
  } while (0)

namespace vantoro::store_detail {

// Prepares `sql` and binds ?1..?n to `args`.
template <typename... Args>
Result<sqlite::Statement> prepare_bound(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto st = stmt->bind_all(args...); !st) return fail(std::move(st.error()));
  return std::move(*stmt);
}

// Steps `stmt` to the end and maps every row with `map` (a row reader that
// answers Result<T>); the first failure ends the read.
template <typename Map>
auto collect_rows(sqlite::Statement& stmt, Map&& map)
    -> Result<std::vector<typename std::invoke_result_t<Map, const sqlite::Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const sqlite::Statement&>::value_type;
  std::vector<T> rows;
  while (true) {
    auto more = stmt.step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return rows;
    auto row = map(static_cast<const sqlite::Statement&>(stmt));
    if (!row) return fail(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// Steps `stmt` once and maps the row, or answers none when there is no row.
template <typename Map>
auto first_row(sqlite::Statement& stmt, Map&& map)
    -> Result<std::optional<typename std::invoke_result_t<Map, const sqlite::Statement&>::value_type>> {
  using T = typename std::invoke_result_t<Map, const sqlite::Statement&>::value_type;
  auto more = stmt.step();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::optional<T>{};
  auto row = map(static_cast<const sqlite::Statement&>(stmt));
  if (!row) return fail(std::move(row.error()));
  return std::optional<T>(std::move(*row));
}

// The single integer of a query such as COUNT(*); 0 when no row.
template <typename... Args>
Result<std::int64_t> query_int(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  STORE_TRY(stmt, prepare_bound(conn, sql, args...));
  STORE_TRY(row, stmt.step());
  if (!row) return std::int64_t{0};
  return stmt.int64(0);
}

}  // namespace vantoro::store_detail
