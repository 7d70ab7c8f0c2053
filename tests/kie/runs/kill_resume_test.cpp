// A process that dispatches paid jobs is killed at random moments; after each
// restart (recovery, then resumption) the ledger is sound, and in the end
// every job is settled without any job having been paid for twice.
//
// The child is this test binary itself, started with its settings in the
// environment (see KillChildEnvironment); the fake
// service lives in the parent and so sees every child.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "run_harness.hpp"
#include "workspace/ledger/ledger.hpp"

extern char** environ;

namespace vantoro::testing {
namespace {

constexpr int kKillRounds = 24;
constexpr int kPendingPolls = 3;
constexpr auto kChildPollInterval = std::chrono::milliseconds(8);

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

struct JobRow {
  std::string id;
  std::string title;
  std::string ratio;
  std::string status;
  std::optional<std::string> code;
  std::optional<std::string> task_id;
};

// Reads the ledger through a connection of its own (the child may be writing).
class LedgerReader {
 public:
  explicit LedgerReader(const std::filesystem::path& data_dir) {
    auto conn = sqlite::Connection::open(data_dir / std::string(kDatabaseFileName));
    if (!conn) throw std::runtime_error(conn.error().message);
    conn_.emplace(std::move(*conn));
    (void)conn_->execute("PRAGMA busy_timeout = 5000");
  }

  std::vector<JobRow> jobs() {
    std::vector<JobRow> out;
    auto stmt = conn_->prepare(
        "SELECT id, title_snapshot, aspect_ratio, status, error_code, task_id FROM generation_jobs ORDER BY id");
    if (!stmt) return out;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      out.push_back({stmt->text(0).value_or(""), stmt->text(1).value_or(""), stmt->text(2).value_or(""),
                     stmt->text(3).value_or(""), stmt->opt_text(4).value_or(std::nullopt),
                     stmt->opt_text(5).value_or(std::nullopt)});
    }
    return out;
  }

  std::int64_t count(std::string_view sql) {
    auto stmt = conn_->prepare(sql);
    if (!stmt) return -1;
    auto row = stmt->step();
    if (!row || !*row) return -1;
    return stmt->int64(0).value_or(-1);
  }

  std::string integrity() {
    auto stmt = conn_->prepare("PRAGMA integrity_check");
    if (!stmt) return stmt.error().message;
    auto row = stmt->step();
    if (!row || !*row) return "no answer";
    return stmt->text(0).value_or("unreadable");
  }

 private:
  std::optional<sqlite::Connection> conn_;
};

// ---- the child --------------------------------------------------------------

// Any failure of the child ends it with exit code 2; the parent only ever
// kills it, so a child that ends by itself is reported there.
#define CHILD_CHECK(cond)  \
  do {                     \
    if (!(cond)) _exit(2); \
  } while (0)

[[noreturn]] void run_kill_child(const std::string& dir) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  test_hooks::ScopedTransportHooks hooks(
      test_hooks::TransportHooks{{env_or_empty("VANTORO_KILL_CONNECT")}, env_or_empty("VANTORO_KILL_CA"), 1.0});
  auto store = WorkspaceStore::open(dir, std::filesystem::path(VANTORO_SOURCE_DIR) / "public");
  CHILD_CHECK(store);
  CHILD_CHECK((*store)->recover_interrupted_jobs());
  auto vault = std::make_shared<MemoryVault>();
  CHILD_CHECK(vault->set_secret(kKieApiKeyAccount, kTestApiKey));
  auto runtime = std::make_shared<Runtime>(4, 8);
  auto orch = GenerationOrchestrator::create(
      *store, vault, std::make_shared<HttpKieGateway>(runtime), std::make_shared<RecordingNotifier>(),
      std::filesystem::path(VANTORO_SOURCE_DIR) / "public", kChildPollInterval, runtime);
  CHILD_CHECK(orch);
  CHILD_CHECK((*orch)->resume_retryable_jobs(false));

  const std::string card_id = env_or_empty("VANTORO_KILL_CARD");
  auto card = (*store)->get_generator_card(card_id);
  CHILD_CHECK(card);
  const std::string round = env_or_empty("VANTORO_KILL_ROUND");
  std::mt19937 rng(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int batch = 0; std::chrono::steady_clock::now() < end; ++batch) {
    GeneratorCardParams params = card->params;
    params.main_title = "KR-" + round + "-" + std::to_string(batch) + "x";
    params.aspect_ratios = {"3:4", "4:3", "16:9", "9:16"};
    auto answer = runtime->block_on((*orch)->dispatch_batch(card_id, card->workflow_id, params));
    CHILD_CHECK(answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(40, 140)(rng)));
  }
  _exit(0);
}

// The child is this binary started again with VANTORO_KILL_DIR set: it turns
// into the dispatching process when the test program starts, before any test.
class KillChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = std::getenv("VANTORO_KILL_DIR");
    if (dir != nullptr && *dir != '\0') run_kill_child(dir);
  }
};
[[maybe_unused]] ::testing::Environment* const kKillChildEnvironment =
    ::testing::AddGlobalTestEnvironment(new KillChildEnvironment);

// ---- the parent -------------------------------------------------------------

pid_t spawn_child(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool is_active(std::string_view status) {
  return status == kJobQueued || status == kJobUploading || status == kJobGenerating;
}

TEST(KillResume, EveryJobSettlesAndNothingIsPaidTwice) {
  fake_kie::FakeKieOptions fake_options;
  fake_options.api_key = std::string(kTestApiKey);
  auto fake = fake_kie::FakeKieServer::start(fake_options);
  fake->set_pending_polls(kPendingPolls);
  const auto dir = make_temp_dir("kill");
  std::string card_id;
  {
    HarnessOptions options;
    options.data_dir = dir;
    options.fake = fake.get();
    PipelineHarness setup(options);
    card_id = setup.create_card(setup.params("KR"));
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  LedgerReader ledger(dir);
  int kills_while_generating = 0;
  for (int round = 0; round < kKillRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = spawn_child({{"VANTORO_KILL_DIR", dir.string()},
                                   {"VANTORO_KILL_CONNECT", fake->connect_to().at(0)},
                                   {"VANTORO_KILL_CA", fake->ca_file().string()},
                                   {"VANTORO_KILL_CARD", card_id},
                                   {"VANTORO_KILL_ROUND", std::to_string(round)}});
    ASSERT_GT(pid, 0);
    if (round % 2 == 0) {
      // Wait until some job is generating, then strike soon after.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < limit &&
             ledger.count("SELECT COUNT(*) FROM generation_jobs WHERE status = 'generating'") <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(rng)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 900)(rng)));
    }
    if (ledger.count("SELECT COUNT(*) FROM generation_jobs WHERE status = 'generating'") > 0) ++kills_while_generating;
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    EXPECT_EQ(ledger.integrity(), "ok");
  }
  EXPECT_GE(kills_while_generating, kKillRounds / 4);

  // The last start: recovery, then resumption, run to the end.
  {
    HarnessOptions options;
    options.poll_interval = kChildPollInterval;
    options.data_dir = dir;
    options.fake = fake.get();
    PipelineHarness last(options);
    ASSERT_TRUE(last.store().recover_interrupted_jobs());
    ASSERT_TRUE(last.orch().resume_retryable_jobs(false));
    ASSERT_TRUE(last.wait_idle());
  }
  EXPECT_EQ(ledger.integrity(), "ok");

  const auto jobs = ledger.jobs();
  ASSERT_FALSE(jobs.empty());
  const auto payloads = fake->created_task_payloads();
  std::set<std::string> task_ids;
  std::size_t succeeded = 0;
  for (const JobRow& job : jobs) {
    SCOPED_TRACE(job.id + " " + job.title + " " + job.ratio);
    EXPECT_FALSE(is_active(job.status));
    if (job.status == kJobSucceeded) {
      ++succeeded;
    } else {
      EXPECT_EQ(job.status, kJobFailed);
      EXPECT_EQ(job.code, std::string(kErrorInterrupted));
    }
    // A job is identified at the service by its title and ratio.
    std::size_t creates = 0;
    for (const auto& p : payloads) {
      if (p["input"]["aspect_ratio"] == job.ratio &&
          p["input"]["prompt"].get<std::string>().find(job.title) != std::string::npos) {
        ++creates;
      }
    }
    EXPECT_LE(creates, 1u) << "a job was paid for twice";
    if (job.task_id) {
      EXPECT_EQ(creates, 1u);
      EXPECT_TRUE(task_ids.insert(*job.task_id).second) << "two jobs share a task";
    }
    if (job.status == kJobSucceeded) {
      EXPECT_TRUE(job.task_id);
    }
  }
  EXPECT_LE(payloads.size(), jobs.size());
  EXPECT_GT(succeeded, 0u);
  EXPECT_EQ(ledger.count("SELECT COUNT(*) FROM history_covers"), static_cast<std::int64_t>(succeeded));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vantoro::testing
