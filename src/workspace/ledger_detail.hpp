#pragma once
// Small helpers shared by the ledger's source files (not part of the store's
// interface).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/app_error.hpp"
#include "workspace/sqlite.hpp"

// Evaluates a Result<T>; on failure returns its error from the enclosing
// function, otherwise declares `name` holding the value.
#define LEDGER_TRY(name, expr)                                   \
  auto name##_result_ = (expr);                                  \
  if (!name##_result_) return ::vantoro::fail(std::move(name##_result_.error())); \
  auto name = std::move(*name##_result_)

// Evaluates a Status (or any Result) and returns its error on failure.
#define LEDGER_CHECK(expr)                                               \
  do {                                                                   \
    auto check_result_ = (expr);                                         \
    if (!check_result_) return ::vantoro::fail(std::move(check_result_.error())); \
  } while (0)

namespace vantoro::ledger_detail {

// Prepares `sql` and binds ?1..?n to `args`.
template <typename... Args>
Result<sqlite::Statement> prepare_bound(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto st = stmt->bind_all(args...); !st) return fail(std::move(st.error()));
  return std::move(*stmt);
}

// A task id counts as present when it is neither NULL nor the empty text.
inline bool has_task_id(const std::optional<std::string>& task_id) { return task_id && !task_id->empty(); }

}  // namespace vantoro::ledger_detail
