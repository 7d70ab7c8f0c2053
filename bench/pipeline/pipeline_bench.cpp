// 200 paid jobs dispatched at once (50 cards, four ratios each, the builtin
// WebP template as their reference) against the fake Kie service with a
// latency added to every request, run to completion; against one job alone
// measured in the same run, and that job against its floor.
//
// The fake runs as its own process, so every thread counted here is the
// application's own: the main thread (which also samples the thread count),
// the runtime's threads, its blocking pool, and in proxy mode "system" the
// desktop proxy lookup thread with the desktop library's own workers.
//
// Arguments: the poll interval in milliseconds (the application's is 2500),
// the latency the fake adds to every request in milliseconds, and the proxy
// mode (0 "direct", 1 "system"). The store lies in the system's temporary
// folder. Peak memory is the process's own: run each case in a process of its
// own (see bench/RESULTS.md) to keep one case's freed memory out of the next.
//
// Counters:
//  - `one_job_ms`: one job alone, dispatch to its final event (median of 3,
//    the upload cache warm, as for the 200 jobs);
//  - `floor_ms`: that job's requests (task creation, four polls, the result
//    download) sent one after the other by a bare libcurl handle, with the
//    same poll waits between them: the poll waits plus the fake's own answer
//    times, latency included;
//  - `one_job_over_floor` = one_job / floor;
//  - `wall_ms`: the 200 jobs, dispatch to the last final event;
//  - `ratio` = wall / one_job;
//  - `max_threads`: the most threads of this process while any of it ran
//    (sampled every 5 ms from /proc);
//  - `peak_rss_MiB`: the process's peak resident size during the 200 jobs
//    (VmHWM, reset before them), `rss_before_MiB` the resident size then;
//  - `failed`: jobs that did not succeed;
//  - `connections`, `requests`: TCP connections the fake accepted and requests
//    it answered during the 200 jobs.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <benchmark/benchmark.h>
#include <curl/curl.h>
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
#include "kie/kie_config.hpp"
#include "kie/orchestrator.hpp"
#include "network/http_client.hpp"
#include "network/test_hooks.hpp"
#include "support/ids.hpp"
#include "workspace/ledger/ledger.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kCards = 50;
const std::vector<std::string> kRatios = {"3:4", "4:3", "16:9", "9:16"};
constexpr int kJobs = 200;
constexpr int kPendingPolls = 3;
constexpr std::string_view kKey = "sk-bench-0123456789";
constexpr std::string_view kTemplate = "/builtin/templates/tpl_cutout_001.webp";
// Threads of the fake service: one per open connection, idle ones included.
constexpr const char* kFakeThreads = "1024";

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
    std::string a1 = "--until-eof", a2 = "--api-key", a3(kKey), a4 = "--threads", a5 = kFakeThreads;
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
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

// A control request to the fake; its answer.
nlohmann::json control_fake(std::string_view path, const nlohmann::json* body = nullptr) {
  auto client = vantoro::build_http_client(vantoro::NetworkSettings{vantoro::ProxyMode::Direct, ""}, 10,
                                           vantoro::kie_config::outbound_allow_list());
  auto url = vantoro::ParsedUrl::parse("https://api.kie.ai" + std::string(path));
  if (!client || !url) throw std::runtime_error("fake control");
  vantoro::HttpRequest request(body != nullptr ? vantoro::HttpMethod::Post : vantoro::HttpMethod::Get, *url);
  if (body != nullptr) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump();
  }
  auto answer = client->fetch(request);
  if (!answer) throw std::runtime_error("fake control request");
  return nlohmann::json::parse(answer->body);
}

void configure_fake(const nlohmann::json& body) { (void)control_fake("/__fake/config", &body); }

// A field of /proc/self/status ("Threads", or "VmRSS"/"VmHWM" in KiB).
long status_field(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new peak-memory measurement (Linux: clear_refs 5 resets VmHWM).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
    const auto limit = Clock::now() + 180s;
    while (finished_ < n) {
      const auto now_threads = static_cast<std::size_t>(status_field("Threads"));
      max_threads = std::max(max_threads, now_threads);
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
  auto answer = orch->dispatch_batch(std::move(card_id), "cover_retitle_rebg_v1", std::move(params));
  auto dispatched = co_await std::move(answer);
  if (!dispatched) throw std::runtime_error(dispatched.error().message);
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The requests of one job after its upload, one after the other on a bare
// libcurl handle (which keeps its connections, as the application's loop
// does; the task creation on a fresh one), with the poll waits between them.
Clock::duration bare_job(const std::vector<std::string>& connect_to, const std::string& ca_file,
                         std::chrono::milliseconds poll_interval) {
  CURL* h = curl_easy_init();
  curl_slist* hosts = nullptr;
  for (const auto& e : connect_to) hosts = curl_slist_append(hosts, e.c_str());
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + std::string(kKey)).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  auto request = [&](const std::string& url, const std::string* body) {
    std::string answer;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, hosts);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    if (body != nullptr) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    }
    if (curl_easy_perform(h) != CURLE_OK) throw std::runtime_error("bare request " + url);
    return answer;
  };
  const std::string payload = R"({"input":{"prompt":"p"},"model":"gpt-image-2-6/sunburst-image-to-image"})";
  const auto start = Clock::now();
  const auto created = nlohmann::json::parse(request("https://api.kie.ai/api/v1/jobs/createTask", &payload));
  const std::string task = created.at("data").at("taskId").get<std::string>();
  std::string result_url;
  for (int i = 0; i <= kPendingPolls; ++i) {
    std::this_thread::sleep_for(poll_interval);
    const auto polled =
        nlohmann::json::parse(request("https://api.kie.ai/api/v1/jobs/recordInfo?taskId=" + task, nullptr));
    const auto& data = polled.at("data");
    if (data.value("state", "") == "success") {
      result_url = nlohmann::json::parse(data.at("resultJson").get<std::string>()).at("resultUrls").at(0);
    }
  }
  if (result_url.empty() || request(result_url, nullptr).empty()) throw std::runtime_error("bare job");
  const auto took = Clock::now() - start;
  curl_slist_free_all(headers);
  curl_slist_free_all(hosts);
  curl_easy_cleanup(h);
  return took;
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

  Pipeline(std::chrono::milliseconds poll_interval, std::chrono::milliseconds latency, vantoro::ProxyMode mode) {
    hooks.emplace(vantoro::test_hooks::TransportHooks{fake.connect_to(), fake.ca_file(), 1.0});
    configure_fake({{"pendingPolls", kPendingPolls}, {"latencyMs", latency.count()}});
    dir = std::filesystem::temp_directory_path() / ("vantoro-bench-" + vantoro::uuid_v4_hex().substr(0, 12));
    const std::filesystem::path assets = std::filesystem::path(VANTORO_SOURCE_DIR) / "public";
    auto opened = vantoro::WorkspaceStore::open(dir, assets);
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
    auto made = vantoro::GenerationOrchestrator::create(
        store, vault, std::make_shared<vantoro::HttpKieGateway>(runtime), notifier, assets, poll_interval, runtime);
    if (!made) throw std::runtime_error(made.error().message);
    orch = *made;
    auto settings = store->load_app_settings();
    if (!settings) throw std::runtime_error(settings.error().message);
    settings->proxy_mode = mode;
    if (!store->save_app_settings(*settings)) throw std::runtime_error("settings");
    params.ref_image_source = std::string(kTemplate);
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
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  const auto poll_interval = std::chrono::milliseconds(state.range(0));
  const auto latency = std::chrono::milliseconds(state.range(1));
  const auto mode = state.range(2) == 0 ? vantoro::ProxyMode::Direct : vantoro::ProxyMode::System;
  Pipeline pipeline(poll_interval, latency, mode);
  std::size_t max_threads = 0;
  pipeline.run({pipeline.card()}, {"3:4"}, 1, max_threads);  // uploads the template once
  std::vector<double> singles;
  for (int i = 0; i < 3; ++i) singles.push_back(ms(pipeline.run({pipeline.card()}, {"3:4"}, 1, max_threads)));
  std::sort(singles.begin(), singles.end());
  const double one_job = singles[1];
  std::vector<double> floors;
  for (int i = 0; i < 3; ++i)
    floors.push_back(ms(bare_job(pipeline.fake.connect_to(), pipeline.fake.ca_file(), poll_interval)));
  std::sort(floors.begin(), floors.end());
  const double floor = floors[1];

  double wall_total = 0;
  double peak_rss = 0;
  double rss_before = 0;
  double connections = 0;
  double requests = 0;
  for (auto _ : state) {
    std::vector<std::string> cards;
    for (int i = 0; i < kCards; ++i) cards.push_back(pipeline.card());
    rss_before = static_cast<double>(status_field("VmRSS")) / 1024.0;
    const auto before = control_fake("/__fake/stats");
    reset_peak_rss();
    const double wall = ms(pipeline.run(cards, kRatios, kJobs, max_threads));
    const auto after = control_fake("/__fake/stats");
    connections += after.at("connections").get<double>() - before.at("connections").get<double>() - 1;
    requests += after.at("requests").get<double>() - before.at("requests").get<double>();
    peak_rss = std::max(peak_rss, static_cast<double>(status_field("VmHWM")) / 1024.0);
    state.SetIterationTime(wall / 1000.0);
    wall_total += wall;
  }
  const double wall = wall_total / static_cast<double>(state.iterations());
  state.counters["one_job_ms"] = one_job;
  state.counters["floor_ms"] = floor;
  state.counters["one_job_over_floor"] = one_job / floor;
  state.counters["wall_ms"] = wall;
  state.counters["ratio"] = wall / one_job;
  state.counters["max_threads"] = static_cast<double>(max_threads);
  state.counters["peak_rss_MiB"] = peak_rss;
  state.counters["rss_before_MiB"] = rss_before;
  state.counters["failed"] = pipeline.notifier->failed();
  state.counters["connections"] = connections / static_cast<double>(state.iterations());
  state.counters["requests"] = requests / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Pipeline200Jobs)
    ->ArgNames({"poll_ms", "latency_ms", "system_proxy"})
    ->ArgsProduct({{250, 2500}, {0, 50, 200}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
