/*
 * Gives ledger tests known starting rows and a way to compare what the store returns with what the
 * tables hold. SetUp opens the store and inserts the project before the generator card, because
 * the card carries the project's id. Tests then create jobs through the store with dispatch or
 * one_job, may overwrite their state with force_state, and read the rows back as LedgerRow values.
 * Direct writes leave attempt and revision as they were, so expected numbers count only the
 * store's own changes.
 */
#pragma once
// A store on a fresh temp folder with one project and generator card made by
// raw SQL, raw readers of job and card rows (what is really stored), and the
// moves that bring a job into a given state.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store_test.hpp"
#include "workspace/core/store.hpp"

namespace vantoro::test {

// The ledger columns of one job or card row, as stored.
struct LedgerRow {
  std::string status;
  std::int64_t attempt_seq = 0;
  // An empty optional is SQL NULL, while a stored '' stays an empty string; the recovery tests
  // tell the two apart.
  std::optional<std::string> task_id;
  std::optional<std::string> history_cover_id;
  std::optional<std::string> local_file_path;
  std::optional<std::string> export_warning;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::int64_t revision = 0;  // cards only; 0 for jobs
  // Part of the comparison but not of the printed text: two rows that print alike can still differ
  // here.
  std::int64_t updated_at = 0;
  bool operator==(const LedgerRow&) const = default;
};

// Lets gtest print a row when a comparison fails. Text is quoted, so an empty string shows as ""
// and a missing one as NULL.
inline std::ostream& operator<<(std::ostream& os, const LedgerRow& r) {
  auto o = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("NULL"); };
  return os << "{status " << r.status << ", attempt " << r.attempt_seq << ", task " << o(r.task_id) << ", hist "
            << o(r.history_cover_id) << ", file " << o(r.local_file_path) << ", warn " << o(r.export_warning)
            << ", code " << o(r.error_code) << ", msg " << o(r.error_message) << ", rev " << r.revision << "}";
}

class LedgerFixture : public StoreTest {
 public:
  LedgerFixture() : StoreTest("vantoro_ledger") {}
  void SetUp() override {
    open_store();
    // A fatal failure inside open_store returns only from that function, so SetUp has to stop by
    // itself before it uses the store.
    if (HasFatalFailure()) return;
    project_id = "proj_ledgertest";
    exec("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('" + project_id + "', '测试工程', 1, 1)");
    card_id = add_generator_card(100, 50);
  }

  std::string add_generator_card(double x, double y, const std::string& workflow = "viral_cover_recreate_v1") {
    // The counter is static and runs on across the tests of the process, so a generated id is not
    // used twice.
    static int n = 0;
    const std::string id = "gen_test" + std::to_string(++n);
    exec(
        "INSERT INTO generator_cards (id, project_id, workflow_id, pos_x, pos_y, params_json, created_at, "
        "updated_at) VALUES ('" +
        id + "', '" + project_id + "', '" + workflow + "', " + std::to_string(x) + ", " + std::to_string(y) +
        ", '{}', 1, 1)");
    return id;
  }

  CreatedBatch dispatch(const std::vector<std::string>& ratios, const std::string& gen_card = {},
                        GeneratorCardParams params = default_generator_card_params()) {
    // The ratios go into the card's params as well as the separate argument, so both agree.
    params.aspect_ratios = ratios;
    auto r = store->create_generation_batch(gen_card.empty() ? card_id : gen_card, "viral_cover_recreate_v1", true,
                                            "2K", "model-x", "2K", "prompt", params, ratios);
    EXPECT_TRUE(r) << r.error().message;
    // After a failure the test goes on with an empty batch, so callers check jobs before they
    // index it.
    return r ? *r : CreatedBatch{};
  }

  // One dispatched job with its card id.
  std::pair<std::string, std::string> one_job(const std::string& ratio = "3:4") {
    auto b = dispatch({ratio});
    // A failed dispatch is already recorded; the pair of empty ids only avoids reading jobs[0].
    if (b.jobs.empty()) return {};
    return {b.jobs[0].job.id, b.jobs[0].card->id};
  }

  std::optional<LedgerRow> row_of(const std::string& table, const std::string& id) {
    // Jobs have no revision to read, so a literal 0 takes that place in the SELECT and the column
    // numbers below fit both tables.
    const bool card = table == "result_cards";
    auto g = store->lock_conn();
    EXPECT_TRUE(g);
    auto st = g->conn().prepare(
        "SELECT status, attempt_seq, task_id, history_cover_id, local_file_path, "
        "export_warning, error_code, error_message, " +
        std::string(card ? "revision" : "0") + ", updated_at FROM " + table + " WHERE id = ?1");
    EXPECT_TRUE(st);
    // The id is bound, but the table name is joined into the text because SQL parameters cannot
    // stand for a table.
    st->bind_all(id);
    // No such row gives nullopt, so a test can also compare "still missing" before and after a
    // call.
    if (!*st->step()) return std::nullopt;
    LedgerRow r;
    r.status = *st->text(0);
    r.attempt_seq = *st->int64(1);
    r.task_id = *st->opt_text(2);
    r.history_cover_id = *st->opt_text(3);
    r.local_file_path = *st->opt_text(4);
    r.export_warning = *st->opt_text(5);
    r.error_code = *st->opt_text(6);
    r.error_message = *st->opt_text(7);
    r.revision = *st->int64(8);
    r.updated_at = *st->int64(9);
    return r;
  }
  std::optional<LedgerRow> job_row(const std::string& id) { return row_of("generation_jobs", id); }
  std::optional<LedgerRow> card_row(const std::string& id) { return row_of("result_cards", id); }

  // Sets the ledger columns of a job and its card directly (both rows alike).
  void force_state(const std::string& job_id, const std::string& card_id, const std::string& status,
                   const std::string& task_sql, const std::string& code_sql = "NULL") {
    // task_sql and code_sql are pasted as SQL, so text brings its own quotes: "'task-1'", "''" or
    // "NULL". Any code other than NULL also sets the message to 'msg'.
    const std::string set = "status = '" + status + "', task_id = " + task_sql + ", error_code = " + code_sql +
                            ", error_message = " + (code_sql == "NULL" ? "NULL" : "'msg'");
    exec("UPDATE generation_jobs SET " + set + " WHERE id = '" + job_id + "'");
    // An empty card id changes the job alone.
    if (!card_id.empty()) exec("UPDATE result_cards SET " + set + " WHERE id = '" + card_id + "'");
  }

  std::string project_id;
  std::string card_id;
};

}  // namespace vantoro::test
