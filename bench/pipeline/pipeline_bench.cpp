// 200 paid jobs dispatched at once (50 cards, four ratios each) against the
// fake Kie service, run to completion, against the critical path of one job
// alone measured in the same run. The fake runs as its own process, so every
// thread counted here is the application's own: the runtime, its blocking
// bridge and the main thread (which also samples the thread count).
//
// The argument is the poll interval in milliseconds (the application's is
// 2500). The store lies in the system's temporary folder; the proxy mode is
// "direct" (the "system" mode asks the desktop for a proxy on every request,
// which on Linux brings up GIO's own worker threads).
//
// Counters: `critical_ms` one job alone (median of 3), `wall_ms` the 200 jobs,
// `ratio` = wall / critical, `max_threads` the most threads seen in this
// process while the 200 jobs ran, `failed` jobs that did not succeed.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_kie.hpp"
#include "kie/orchestrator.hpp"
#include "network/http_client.hpp"
#include "network/test_hooks.hpp"
#include "support/ids.hpp"
#include "workspace/ledger.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kCards = 50;
const std::vector<std::string> kRatios = {"3:4", "4:3", "16:9", "9:16"};
constexpr int kJobs = 200;
constexpr int kPendingPolls = 3;
constexpr std::string_view kKey = "sk-bench-0123456789";

// The fake service as a child process (it serves until its stdin closes).
class FakeProcess {
 public:
  FakeProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = FAKE_KIE_SERVER_PATH;
    std::string a1 = "--until-eof", a2 = "--api-key", a3(kKey);
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    const auto ready = nlohmann::json::parse(line);
    connect_to_ = ready.at("connectTo").get<std::vector<std::string>>();
    ca_file_ = ready.at("caFile").get<std::string>();
  }
  ~FakeProcess() {
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::vector<std::string>& connect_to() const { return connect_to_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::vector<std::string> connect_to_;
  std::string ca_file_;
};

void configure_fake(const nlohmann::json& body) {
  auto client = vantoro::build_http_client(vantoro::NetworkSettings{vantoro::ProxyMode::Direct, ""}, 10);
  auto url = vantoro::ParsedUrl::parse("https://api.kie.ai/__fake/config");
  if (!client || !url) throw std::runtime_error("fake control");
  vantoro::HttpRequest request(vantoro::HttpMethod::Post, *url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  if (!client->fetch(request)) throw std::runtime_error("fake control request");
}

std::size_t threads_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Counts final card events.
class CountingNotifier final : public vantoro::GenerationNotifier {
 public:
  void card_updated(const vantoro::ResultCard& card) override {
    if (card.status != vantoro::kJobSucceeded && card.status != vantoro::kJobFailed) return;
    std::lock_guard lock(mutex_);
    ++finished_;
    if (card.status == vantoro::kJobFailed) ++failed_;
    changed_.notify_all();
  }
  void history_cover_added(const vantoro::HistoryCoverAddedPayload&) override {}

  // Waits until `n` jobs have finished since the last reset, sampling the
  // thread count every few milliseconds.
  bool wait(int n, std::size_t& max_threads) {
    std::unique_lock lock(mutex_);
    const auto limit = Clock::now() + 120s;
    while (finished_ < n) {
      max_threads = std::max(max_threads, threads_now());
      if (Clock::now() > limit) return false;
      changed_.wait_for(lock, 5ms);
    }
    return true;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    finished_ = 0;
  }
  int failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int finished_ = 0;
  int failed_ = 0;
};

// One dispatch command, as the command dispatcher runs it.
vantoro::Task<void> dispatch_task(std::shared_ptr<vantoro::GenerationOrchestrator> orch, std::string card_id,
                                  vantoro::GeneratorCardParams params) {
  auto answer = co_await orch->dispatch_batch(std::move(card_id), "cover_retitle_rebg_v1", std::move(params));
  if (!answer) throw std::runtime_error(answer.error().message);
}

struct Pipeline {
  FakeProcess fake;
  std::optional<vantoro::test_hooks::ScopedTransportHooks> hooks;
  std::filesystem::path dir;
  std::shared_ptr<vantoro::WorkspaceStore> store;
  std::shared_ptr<CountingNotifier> notifier = std::make_shared<CountingNotifier>();
  std::shared_ptr<vantoro::Runtime> runtime = std::make_shared<vantoro::Runtime>();  // the application's defaults
  std::shared_ptr<vantoro::GenerationOrchestrator> orch;
  std::string project_id;
  vantoro::GeneratorCardParams params;

  explicit Pipeline(std::chrono::milliseconds poll_interval) {
    hooks.emplace(vantoro::test_hooks::TransportHooks{fake.connect_to(), fake.ca_file(), 1.0});
    configure_fake({{"pendingPolls", kPendingPolls}});
    dir = std::filesystem::temp_directory_path() / ("vantoro-bench-" + vantoro::uuid_v4_hex().substr(0, 12));
    auto opened = vantoro::WorkspaceStore::open(dir);
    if (!opened) throw std::runtime_error(opened.error().message);
    store = *opened;
    project_id = vantoro::new_id("proj_");
    (void)store->with_conn([&](vantoro::sqlite::Connection& conn) -> vantoro::Status {
      auto done = conn.execute(
          "INSERT OR IGNORE INTO projects (id, name, created_at, updated_at) VALUES (?1, 'b', 1, 1)", project_id);
      if (!done) return vantoro::fail(done.error());
      return {};
    });
    auto vault = std::make_shared<vantoro::MemoryVault>();
    (void)vault->set_secret(vantoro::kKieApiKeyAccount, kKey);
    auto made = vantoro::GenerationOrchestrator::create(store, vault, std::make_shared<vantoro::HttpKieGateway>(),
                                                        notifier, dir, poll_interval, runtime);
    if (!made) throw std::runtime_error(made.error().message);
    orch = *made;
    auto settings = store->load_app_settings();
    if (!settings) throw std::runtime_error(settings.error().message);
    settings->proxy_mode = vantoro::ProxyMode::Direct;
    if (!store->save_app_settings(*settings)) throw std::runtime_error("settings");
    const std::string png = vantoro::fake_kie::make_png(256, 256);
    params.ref_image_source =
        *store->save_upload_image({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    params.main_title = "压测封面";
  }
  ~Pipeline() {
    orch.reset();
    runtime.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string card() {
    auto made = store->create_generator_card(project_id, "cover_retitle_rebg_v1", std::nullopt, std::nullopt, params);
    if (!made) throw std::runtime_error(made.error().message);
    return made->id;
  }

  // Dispatches the cards at once with `ratios` and waits for `jobs` finals.
  // The dispatches are detached tasks, as the command dispatcher starts them.
  Clock::duration run(const std::vector<std::string>& cards, const std::vector<std::string>& ratios, int jobs,
                      std::size_t& max_threads) {
    notifier->reset();
    vantoro::GeneratorCardParams p = params;
    p.aspect_ratios = ratios;
    const auto start = Clock::now();
    for (const auto& id : cards) {
      runtime->spawn(dispatch_task(orch, id, p), [](std::string what) {
        std::fprintf(stderr, "dispatch failed: %s\n", what.c_str());
        std::abort();
      });
    }
    if (!notifier->wait(jobs, max_threads)) throw std::runtime_error("jobs did not finish");
    return Clock::now() - start;
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_Pipeline200Jobs(benchmark::State& state) {
  Pipeline pipeline(std::chrono::milliseconds(state.range(0)));
  std::size_t ignored = 0;
  pipeline.run({pipeline.card()}, {"3:4"}, 1, ignored);  // warms the upload cache
  std::vector<double> singles;
  for (int i = 0; i < 3; ++i) singles.push_back(ms(pipeline.run({pipeline.card()}, {"3:4"}, 1, ignored)));
  std::sort(singles.begin(), singles.end());
  const double critical = singles[1];

  double wall_total = 0;
  std::size_t max_threads = 0;
  for (auto _ : state) {
    std::vector<std::string> cards;
    for (int i = 0; i < kCards; ++i) cards.push_back(pipeline.card());
    const double wall = ms(pipeline.run(cards, kRatios, kJobs, max_threads));
    state.SetIterationTime(wall / 1000.0);
    wall_total += wall;
  }
  const double wall = wall_total / static_cast<double>(state.iterations());
  state.counters["critical_ms"] = critical;
  state.counters["wall_ms"] = wall;
  state.counters["ratio"] = wall / critical;
  state.counters["max_threads"] = static_cast<double>(max_threads);
  state.counters["failed"] = pipeline.notifier->failed();
}

BENCHMARK(BM_Pipeline200Jobs)
    ->ArgName("poll_ms")
    ->Arg(250)
    ->Arg(1000)
    ->Arg(2500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
