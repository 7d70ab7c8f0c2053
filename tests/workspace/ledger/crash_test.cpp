// A writer process doing ledger writes in a loop is killed with SIGKILL at
// random moments. After every kill the database opens, passes SQLite's
// integrity check, and every job row (with its card and cover) is in a state
// the ledger allows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "ledger_fixture.hpp"

namespace vantoro {
namespace {

// At least 50 of these rounds must end by SIGKILL at the bottom of the test, so the two numbers
// change together.
constexpr int kRounds = 60;

// The child: what a start-up and a busy pipeline do, over and over.
[[noreturn]] void writer_loop(const std::filesystem::path& data, int ready_fd, unsigned seed) {
  // The child opens its own store after the fork; an SQLite connection must not be carried across
  // fork().
  auto opened = WorkspaceStore::open(data);
  // _exit skips the exit handlers and unflushed output copied from the test process. Codes 3 and 4
  // come before the ready byte, so the parent prints them as part of the raw wait status; 5 comes
  // after it and only makes the round not count as killed.
  if (!opened) _exit(3);
  auto& store = **opened;
  // The seed fixes the choices made below, not the instant of the kill, so the same seed need not
  // stop at the same write.
  std::mt19937 rng(seed);
  (void)store.recover_interrupted_jobs();
  // A re-arm raises attempt_seq, so the writes below must carry the attempt it returned; one with
  // an older attempt is refused.
  if (auto rearmed = store.rearm_retryable_jobs(false)) {
    for (const auto& e : *rearmed) {
      if (rng() % 2)
        (void)store.complete_job(e.job.id, e.job.attempt_seq, "/data/covers/resumed.png", std::nullopt);
      else
        (void)store.mark_job_failed(e.job.id, e.job.attempt_seq, "NETWORK_RETRYABLE", "仍未取到");
    }
  }
  // Sent only after recovery and re-arm are through, so the parent's random delay starts at the
  // loop and the kills land among its writes.
  const char byte = 1;
  if (write(ready_fd, &byte, 1) != 1) _exit(4);

  // Two ratios give two jobs per batch; check_ledger counts on exactly 2 to spot a batch that was
  // only partly written.
  const std::vector<std::string> ratios = {"3:4", "9:16"};
  std::vector<std::string> failed_cards;
  // The bound is far beyond what fits in the parent's delay of under 25 ms; the kill is what ends
  // the loop.
  for (long i = 0; i < 1000000; ++i) {
    auto batch = store.create_generation_batch("gen_crash", "viral_cover_recreate_v1", true, "2K", "m", "2K", "p",
                                               default_generator_card_params(), ratios);
    if (!batch) _exit(5);
    for (const auto& e : batch->jobs) {
      const auto& id = e.job.id;
      (void)store.update_job_status(id, 1, "uploading", std::nullopt);
      // About one job in eight stays without a task id, which recovery closes as INTERRUPTED.
      if (rng() % 8 == 0) continue;  // left uploading: the next start-up closes it
      (void)store.update_job_status(id, 1, "generating", "task-" + std::to_string(i));
      // Values 3 and 4 both fall to default, so about two in five of these jobs complete.
      switch (rng() % 5) {
        case 0:
          (void)store.mark_job_failed(id, 1, "NETWORK_RETRYABLE", "网络波动");
          break;
        case 1:
          (void)store.mark_job_failed(id, 1, "TASK_FAILED", "任务失败");
          break;
        case 2:
          // With its task id stored, recovery turns this job into NETWORK_RETRYABLE and a later
          // re-arm can pick it up.
          break;  // left generating
        default:
          (void)store.complete_job(id, 1, "/data/covers/c.png",
                                   rng() % 2 ? std::optional<std::string_view>("w") : std::nullopt);
      }
      // Cards are queued here whatever the outcome above, so some of the retries below meet a
      // completed or running card and are refused.
      if (rng() % 3 == 0) failed_cards.push_back(e.card->id);
    }
    if (!failed_cards.empty() && rng() % 2 == 0) {
      const std::string card = failed_cards.back();
      failed_cards.pop_back();
      if (auto r = store.retry_result_card(card)) {
        // A task id means the retry resumed the old task; without one the job was queued anew.
        if (r->task_id)
          (void)store.complete_job(r->job.id, r->job.attempt_seq, "/data/covers/r.png", std::nullopt);
        else
          (void)store.mark_job_failed(r->job.id, r->job.attempt_seq, "TASK_FAILED", "再次失败");
      }
    }
    // Only the card goes. Its job stays as an orphan, which gives the re-arm with true something
    // to find.
    if (rng() % 4 == 0 && !batch->jobs.empty()) (void)store.delete_result_card(batch->jobs[0].card->id);
    if (rng() % 4 == 0) {
      // true limits the re-arm to jobs whose card is gone. Failing them again as retryable keeps
      // them available for later rounds.
      if (auto r = store.rearm_retryable_jobs(rng() % 2 == 0)) {
        for (const auto& e : *r) (void)store.mark_job_failed(e.job.id, e.job.attempt_seq, "NETWORK_RETRYABLE", "x");
      }
    }
    (void)store.put_cached_upload_url("k" + std::to_string(i % 7), "https://u/" + std::to_string(i), i);
    (void)store.get_cached_upload_url("k" + std::to_string((i + 3) % 7), i);
  }
  _exit(0);
}

// Totals of one pass; succeeded is later compared with the number of cover rows.
struct Checked {
  std::int64_t jobs = 0;
  std::int64_t succeeded = 0;
};

// Every rule a job row must keep, checked on a fresh connection.
Checked check_ledger(const std::filesystem::path& data, int round) {
  Checked seen;
  // Opened without WorkspaceStore and before any recovery call, so uploading and generating rows
  // are still legal here.
  auto conn = sqlite::Connection::open(data / "vantoro_studio.sqlite3");
  EXPECT_TRUE(conn) << "round " << round;
  if (!conn) return seen;
  {
    // SQLite answers with the single row "ok" for a sound database, otherwise with rows that
    // describe the damage.
    auto st = conn->prepare("PRAGMA integrity_check");
    EXPECT_TRUE(st && *st->step());
    EXPECT_EQ(*st->text(0), "ok") << "round " << round;
  }
  // Columns 0 to 8 belong to the job and 9 to 17 to its card; the checks below read by these
  // positions. The LEFT JOIN keeps jobs whose card was deleted.
  auto st = conn->prepare(
      "SELECT j.id, j.status, j.attempt_seq, j.task_id, j.error_code, j.error_message, j.history_cover_id, "
      "j.local_file_path, (SELECT count(*) FROM history_covers h WHERE h.id = j.history_cover_id), "
      "c.id, c.status, c.attempt_seq, c.task_id, c.error_code, c.error_message, c.history_cover_id, "
      "c.local_file_path, c.revision "
      "FROM generation_jobs j LEFT JOIN result_cards c ON c.job_id = j.id");
  EXPECT_TRUE(st);
  while (*st->step()) {
    ++seen.jobs;
    const std::string id = *st->text(0);
    const std::string status = *st->text(1);
    const auto task = *st->opt_text(3);
    const auto code = *st->opt_text(4);
    const auto message = *st->opt_text(5);
    const auto hist = *st->opt_text(6);
    const std::string where = "round " + std::to_string(round) + " job " + id + " " + status;
    EXPECT_GE(*st->int64(2), 1) << where;
    if (status == "succeeded") {
      ++seen.succeeded;
      EXPECT_TRUE(hist && *st->opt_text(7)) << where;
      EXPECT_EQ(*st->int64(8), 1) << where;  // its cover was filed with it
      EXPECT_FALSE(code) << where;
    } else if (status == "failed") {
      EXPECT_TRUE(code && message) << where;
      // A retryable failure is resumed by asking for its task again, which needs a task id.
      if (code == "NETWORK_RETRYABLE") {
        EXPECT_TRUE(task && !task->empty()) << where;
      }
      EXPECT_FALSE(hist) << where;
    } else if (status == "generating") {
      EXPECT_TRUE(task && !task->empty()) << where;
      EXPECT_FALSE(code || hist) << where;
    } else if (status == "queued" || status == "uploading") {
      EXPECT_FALSE(code || hist) << where;
    } else {
      ADD_FAILURE() << where << ": unknown status";
    }
    // A null card id means the card was deleted, so there is nothing to compare.
    if (st->is_null(9)) continue;
    // The card is in step with its job.
    EXPECT_EQ(*st->text(10), status) << where;
    EXPECT_EQ(*st->int64(11), *st->int64(2)) << where;
    EXPECT_EQ(*st->opt_text(12), task) << where;
    EXPECT_EQ(*st->opt_text(13), code) << where;
    EXPECT_EQ(*st->opt_text(14), message) << where;
    EXPECT_EQ(*st->opt_text(15), hist) << where;
    EXPECT_EQ(*st->opt_text(16), *st->opt_text(7)) << where;
    EXPECT_GE(*st->int64(17), 1) << where;
  }
  // One cover per finished job, never two; batches are whole.
  auto one = [&](const char* sql) {
    auto q = conn->prepare(sql);
    EXPECT_TRUE(q && *q->step()) << sql;
    return *q->int64(0);
  };
  // Holds because the writer never deletes covers or jobs: each cover must belong to one succeeded
  // job.
  EXPECT_EQ(one("SELECT count(*) FROM history_covers"), seen.succeeded) << "round " << round;
  EXPECT_EQ(one("SELECT count(*) FROM (SELECT batch_id FROM generation_jobs GROUP BY batch_id HAVING count(*) <> 2)"),
            0)
      << "round " << round;
  // A batch with no jobs at all forms no group in the query above; comparing the two counts finds
  // it.
  EXPECT_EQ(one("SELECT count(*) FROM generation_batches"), one("SELECT count(DISTINCT batch_id) FROM generation_jobs"))
      << "round " << round;
  return seen;
}

// All rounds share one database, so each writer starts on what the last kill left.
TEST(LedgerCrash, KilledWriterLeavesAConsistentLedger) {
  test::TempDir dir{"vantoro_ledger"};
  const auto data = dir.path() / "data";
  {
    auto s = WorkspaceStore::open(data);
    ASSERT_TRUE(s) << s.error().message;
    auto g = (*s)->lock_conn();
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->conn().exec_batch(
        "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('proj_crash', 'p', 1, 1);"
        "INSERT INTO generator_cards (id, project_id, workflow_id, pos_x, pos_y, params_json, created_at, updated_at) "
        "VALUES ('gen_crash', 'proj_crash', 'viral_cover_recreate_v1', 0, 0, '{}', 1, 1);"));
  }  // no connection is open in this process while the writer runs

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  int killed = 0;
  Checked last;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer_loop(data, fds[1], seed + static_cast<unsigned>(round));
    }
    // Without this close the parent would itself hold a write end, and read() would wait forever
    // if the child died before sending its byte.
    close(fds[1]);
    char byte = 0;
    // A result of 0 is end of file: the child ended without getting ready.
    const bool ready = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    if (ready) usleep(static_cast<useconds_t>(rng() % 25000));
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping comes before the check, so the writer is gone and its file locks are released when
    // check_ledger opens the database.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(ready) << "the writer did not start, exit status " << status << ", seed " << seed;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
    last = check_ledger(data, round);
    // Also true after a failed EXPECT inside check_ledger; the seed is printed and no further
    // writer touches the damaged state.
    if (HasFailure()) {
      ADD_FAILURE() << "seed " << seed;
      break;
    }
  }
  EXPECT_GE(killed, 50);
  EXPECT_GT(last.jobs, 0);

  // The store opens on what the kills left, and the start-up recovery leaves no
  // job in a running state.
  auto s = WorkspaceStore::open(data);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE((*s)->recover_interrupted_jobs());
  auto g = (*s)->lock_conn();
  auto st =
      g->conn().prepare("SELECT count(*) FROM generation_jobs WHERE status IN ('queued', 'uploading', 'generating')");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->int64(0), 0);
}

}  // namespace
}  // namespace vantoro
