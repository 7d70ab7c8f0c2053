// Schema upgrade to version 9. Placeholder until the column upgrades, the
// back-fills and the job-ledger rebuild are written: it only records the
// schema version so that a fresh database opens at version 9.
#include "workspace/store.hpp"

namespace vantoro {

Status migrate_schema(sqlite::Connection& conn) {
  return conn.exec_batch("PRAGMA user_version = 9;");
}

}  // namespace vantoro
