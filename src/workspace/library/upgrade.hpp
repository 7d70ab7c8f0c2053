#pragma once
// Bringing a database of an earlier version to schema version 9: the columns
// that later versions added, their back-fills, and a job-ledger row for every
// result card that has none. `migrate_schema` itself is declared with the
// other opening steps in workspace/core/store.hpp.
#include <string_view>

#include "error/app_error.hpp"
#include "workspace/core/sqlite.hpp"

namespace vantoro {

// Adds `column` to `table` with `declaration` unless the table has a column of
// that name (ASCII letters compared without regard to case). Answers whether
// the column was added. `table`, `column` and `declaration` are the store's own
// fixed names, never outside input.
Result<bool> ensure_column(sqlite::Connection& conn, std::string_view table, std::string_view column,
                           std::string_view declaration);

}  // namespace vantoro
