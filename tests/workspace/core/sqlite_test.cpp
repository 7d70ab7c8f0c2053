// The SQLite layer on a real database file: typed getters, numbered
// parameters and the transaction guard.
#include "workspace/core/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "temp_dir.hpp"

namespace vantoro::sqlite {
namespace {

class SqliteLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(dir.path() / "t.sqlite3");
    ASSERT_TRUE(c) << c.error().message;
    conn = std::move(*c);
    ASSERT_TRUE(conn.exec_batch("PRAGMA foreign_keys = ON; CREATE TABLE t (v);"));
  }
  std::int64_t count(const char* sql) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st);
    auto r = st->step();
    EXPECT_TRUE(r && *r);
    return *st->int64(0);
  }
  test::TempDir dir;
  Connection conn;
};

TEST_F(SqliteLayer, TypedGettersRefuseOtherStorageClasses) {
  // Each stored value against each getter: accepted or the library's text.
  struct Case {
    const char* literal;
    const char* getter;
    bool ok;
  };
  const Case cases[] = {
      {"'abc'", "text", true},     {"'abc'", "int64", false},  {"'abc'", "real", false},  {"'12'", "int64", false},
      {"12", "text", false},       {"12", "int64", true},      {"12", "real", true},      {"1.5", "int64", false},
      {"1.5", "real", true},       {"1.5", "text", false},     {"x'00ff'", "blob", true}, {"x'00ff'", "text", false},
      {"NULL", "text", false},     {"NULL", "int64", false},   {"NULL", "real", false},   {"NULL", "opt_text", true},
      {"NULL", "opt_int64", true}, {"NULL", "opt_real", true}, {"7", "opt_text", false},  {"'a'", "opt_int64", false},
      {"'a'", "opt_text", true},
  };
  for (const Case& c : cases) {
    auto st = conn.prepare(std::string("SELECT ") + c.literal + " AS col_a");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    const std::string g = c.getter;
    bool ok = false;
    std::string message;
    auto check = [&](const auto& r) {
      ok = r.has_value();
      if (!ok) {
        message = r.error().message;
        EXPECT_EQ(r.error().kind, AppErrorKind::Storage);
      }
    };
    if (g == "text") check(st->text(0));
    if (g == "int64") check(st->int64(0));
    if (g == "real") check(st->real(0));
    if (g == "blob") check(st->blob(0));
    if (g == "opt_text") check(st->opt_text(0));
    if (g == "opt_int64") check(st->opt_int64(0));
    if (g == "opt_real") check(st->opt_real(0));
    EXPECT_EQ(ok, c.ok) << c.literal << " via " << c.getter;
    if (!c.ok) {
      EXPECT_NE(message.find("col_a"), std::string::npos) << message;
    }
  }
  auto st = conn.prepare("SELECT 12");
  ASSERT_TRUE(*st->step());
  EXPECT_FALSE(st->int64(1)) << "a column past the end is refused";
}

// A row mapper reads every column in one line; the first failure is the one
// answered, and no later read, good or bad, replaces it.
TEST_F(SqliteLayer, RowReaderKeepsTheFirstFailure) {
  struct Case {
    const char* select;
    std::optional<std::string> failing_column;  // none: the row maps
  };
  const Case cases[] = {
      {"SELECT 'a' AS c0, 2 AS c1, 1.5 AS c2, NULL AS c3", std::nullopt},
      {"SELECT NULL AS c0, 2 AS c1, 1.5 AS c2, NULL AS c3", "c0"},
      {"SELECT 'a' AS c0, 'two' AS c1, 'x' AS c2, NULL AS c3", "c1"},
      {"SELECT 'a' AS c0, 2 AS c1, 'x' AS c2, 5 AS c3", "c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    auto st = conn.prepare(c.select);
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    RowReader row(*st);
    const std::string text = row.text(0);
    const std::int64_t number = row.int64(1);
    const double real = row.real(2);
    const std::optional<std::string> opt = row.opt_text(3);
    auto mapped = row.finish(std::make_tuple(text, number, real, opt));
    if (!c.failing_column) {
      ASSERT_TRUE(mapped) << mapped.error().message;
      EXPECT_EQ(*mapped, std::make_tuple(std::string("a"), std::int64_t{2}, 1.5, std::optional<std::string>{}));
    } else {
      ASSERT_FALSE(mapped);
      EXPECT_EQ(mapped.error().kind, AppErrorKind::Storage);
      EXPECT_NE(mapped.error().message.find(*c.failing_column), std::string::npos) << mapped.error().message;
      for (const char* later : {"c1", "c2", "c3"}) {
        if (later > *c.failing_column) {
          EXPECT_EQ(mapped.error().message.find(later), std::string::npos) << mapped.error().message;
        }
      }
    }
  }
}

TEST_F(SqliteLayer, ValuesGoInAsNumberedParameters) {
  const std::string hostile = "x'); DROP TABLE t; --";
  auto n = conn.execute("INSERT INTO t (v) VALUES (?1), (?2), (?3), (?4)", hostile, std::int64_t{42}, 2.5,
                        std::optional<std::string>{});
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 4);
  auto st = conn.prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->text(0), hostile);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->int64(0), 42);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->real(0), 2.5);
  ASSERT_TRUE(*st->step());
  EXPECT_TRUE(st->is_null(0));
  EXPECT_FALSE(*st->step());
}

// The connection keeps compiled statements for their SQL text: one handed out
// again must carry nothing over from its last use.
TEST_F(SqliteLayer, KeptStatementsStartClean) {
  ASSERT_TRUE(conn.execute("INSERT INTO t (v) VALUES (1), (2), (3)"));
  const char* by_value = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  {
    auto st = conn.prepare(by_value);
    ASSERT_TRUE(st->bind(1, std::int64_t{2}));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->int64(0), 2);
    // Left in the middle of its rows, with its parameter bound.
  }
  {
    // Same text: from the start again, and the parameter is NULL, so no row.
    auto st = conn.prepare(by_value);
    EXPECT_FALSE(*st->step());
    // Two uses of one text at the same time are two statements.
    auto other = conn.prepare(by_value);
    ASSERT_TRUE(other->bind(1, std::int64_t{3}));
    ASSERT_TRUE(st->reset());
    ASSERT_TRUE(st->bind(1, std::int64_t{1}));
    ASSERT_TRUE(*other->step());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*other->int64(0), 3);
    EXPECT_EQ(*st->int64(0), 1);
  }
  // The half-read statements hold no read any more: a write transaction commits.
  auto tx = Transaction::begin(conn, TxKind::Immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(conn.execute("DELETE FROM t WHERE v = 1"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count("SELECT count(*) FROM t"), 2);

  // A kept statement follows a change of the table it reads.
  EXPECT_EQ(conn.prepare("SELECT * FROM t")->column_count(), 1);
  ASSERT_TRUE(conn.exec_batch("ALTER TABLE t ADD COLUMN w DEFAULT 7"));
  {
    auto wide = conn.prepare("SELECT * FROM t");
    ASSERT_TRUE(*wide->step());
    EXPECT_EQ(wide->column_count(), 2);
    EXPECT_EQ(*wide->int64(1), 7);
  }
  // And one whose table is gone fails when it runs, with the library's text.
  ASSERT_TRUE(conn.exec_batch("CREATE TABLE gone (x); INSERT INTO gone VALUES (1);"));
  EXPECT_EQ(count("SELECT count(*) FROM gone"), 1);
  // (Dropping it works: kept statements hold no lock on it.)
  ASSERT_TRUE(conn.exec_batch("DROP TABLE gone"));
  auto dropped = conn.prepare("SELECT count(*) FROM gone");
  const bool failed = !dropped || !dropped->step();
  EXPECT_TRUE(failed);
}

TEST_F(SqliteLayer, AStatementMayOutliveItsConnection) {
  auto other = Connection::open(dir.path() / "u.sqlite3");
  ASSERT_TRUE(other);
  auto st = other->prepare("SELECT 1");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  { Connection closing = std::move(*other); }
  EXPECT_EQ(*st->int64(0), 1);
  // Ends after the connection: finalized, not kept.
}

// Commits in WAL mode leave their flush to the caller, which learns from
// take_committed which operations wrote; other journal modes keep syncing
// their own commits.
TEST_F(SqliteLayer, DeferredCommitSyncsOnlyInWalModeAndOnlyAfterWrites) {
  auto synchronous = [](Connection& c) {
    auto st = c.prepare("PRAGMA synchronous");
    EXPECT_TRUE(*st->step());
    return *st->int64(0);
  };
  // The fixture's database is in the default rollback-journal mode.
  EXPECT_FALSE(*conn.defer_commit_sync(dir.path() / "t.sqlite3"));
  EXPECT_EQ(synchronous(conn), 2);

  const auto file = dir.path() / "w.sqlite3";
  auto wal = Connection::open(file);
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->exec_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (v);"));
  ASSERT_TRUE(*wal->defer_commit_sync(file));
  EXPECT_EQ(synchronous(*wal), 1);
  EXPECT_FALSE(wal->take_committed());

  struct Step {
    const char* sql;
    bool committed;
  };
  const Step steps[] = {
      {"INSERT INTO t (v) VALUES (1)", true},  // a statement of its own commits
      {"SELECT count(*) FROM t", false},
      {"BEGIN; INSERT INTO t (v) VALUES (2); COMMIT;", true},
      {"BEGIN; INSERT INTO t (v) VALUES (3); ROLLBACK;", false},
      {"UPDATE t SET v = 9 WHERE v = 100", true},  // committed, even with no row changed
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(wal->exec_batch(step.sql)) << step.sql;
    EXPECT_EQ(wal->take_committed(), step.committed) << step.sql;
    EXPECT_FALSE(wal->take_committed()) << "cleared by the first look";
    EXPECT_TRUE(wal->sync_commits()) << step.sql;
  }
  // The flag follows the connection when it moves.
  Connection moved = std::move(*wal);
  ASSERT_TRUE(moved.exec_batch("INSERT INTO t (v) VALUES (4)"));
  EXPECT_TRUE(moved.take_committed());
}

TEST_F(SqliteLayer, PreparingBadSqlReportsTheLibraryText) {
  auto st = conn.prepare("SELEC 1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, AppErrorKind::Storage);
  EXPECT_NE(st.error().message.find("syntax error"), std::string::npos) << st.error().message;
}

TEST_F(SqliteLayer, TransactionRollsBackOnEveryExitThatDidNotCommit) {
  for (TxKind kind : {TxKind::Deferred, TxKind::Immediate}) {
    {
      auto tx = Transaction::begin(conn, kind);
      ASSERT_TRUE(tx) << tx.error().message;
      ASSERT_TRUE(conn.execute("INSERT INTO t (v) VALUES (1)"));
      // leaves without commit
    }
    EXPECT_EQ(count("SELECT count(*) FROM t"), 0);
    EXPECT_NE(sqlite3_get_autocommit(conn.raw()), 0) << "no transaction left open";
  }
  auto tx = Transaction::begin(conn);
  ASSERT_TRUE(conn.execute("INSERT INTO t (v) VALUES (1)"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count("SELECT count(*) FROM t"), 1);
}

TEST_F(SqliteLayer, RollbackAfterTheEngineEndedTheTransactionIsHarmless) {
  auto tx = Transaction::begin(conn);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(conn.exec_batch("ROLLBACK"));  // ended behind the guard's back
  tx->rollback();                            // its own failure is ignored
  EXPECT_FALSE(tx->is_open());
  EXPECT_TRUE(conn.execute("INSERT INTO t (v) VALUES (1)"));
}

TEST_F(SqliteLayer, FailedCommitKeepsItsTextAndRollsBack) {
  ASSERT_TRUE(
      conn.exec_batch("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = Transaction::begin(conn);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(conn.execute("INSERT INTO child (pid) VALUES (?1)", 99));
  auto st = tx->commit();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "FOREIGN KEY constraint failed");
  EXPECT_FALSE(tx->is_open());
  EXPECT_NE(sqlite3_get_autocommit(conn.raw()), 0);
  EXPECT_EQ(count("SELECT count(*) FROM child"), 0);
}

}  // namespace
}  // namespace vantoro::sqlite
