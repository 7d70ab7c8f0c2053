// Start-up of the application to the studio shown, against the bare WebKitGTK
// window of bench/startup (an empty page loaded), measured in the same run,
// for a fresh workspace and for a workspace whose project holds 1,000 cards.
// Needs an X display and a session bus with a credential store (run it under
// tests/shell/e2e/run_under_xvfb.sh and tests/vault/keyring/with_keyring.sh).
//
// "Shown" is what `vantoro-studio --report-shown` (test builds) reports: the
// first bootstrap_studio answered and the page showing its top bar and its
// canvas cards, measured and painted. Each iteration starts both programs
// once, one after the other, each with fresh home folders; the application
// runs from the source folder (for public/builtin). Times run from just before
// the program is started.
//
// The large project is made once per run with vantoro-harness against the
// fake Kie service: 200 generator cards, each dispatched once with the four
// aspect ratios, so 800 result cards with their covers on disk (1,000 cards).
// Every start gets its own copy of that data folder.
//
// For scale only, the bare window is also timed until its first frame has
// been painted (bare_painted_ms); the ratio is against the loaded page.
//
// Memory: the proportional set size (Pss) summed over the program and every
// process below it (its web and network processes), read 3 s after it
// reported ready; the peak resident size (VmHWM) summed the same way at the
// moment of ready.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/window_timing.hpp"
#include "fake_kie.hpp"

namespace {

namespace fs = std::filesystem;
using vantoro::bench::Sample;

constexpr long long kGiveUpNs = 60'000'000'000LL;
constexpr long long kPssAfterNs = 3'000'000'000LL;
constexpr int kGenerators = 200;
constexpr char kKey[] = "bench-key-0123456789";

// Runs the harness in session mode over `input` (one command per line) and
// answers its output lines; exits on failure (bench set-up).
std::vector<nlohmann::json> run_session(const fs::path& data_dir, const vantoro::fake_kie::FakeKieServer& fake,
                                        const std::string& input) {
  const fs::path in = data_dir.parent_path() / "session.in";
  const fs::path out = data_dir.parent_path() / "session.out";
  std::ofstream(in) << input;
  // The key goes to the session's credential store, so that it outlives one
  // session (task commands of one session run side by side).
  std::vector<std::string> argv = {
      HARNESS_BINARY, "--data-dir", data_dir.string(), "--vault", "keyring", "--ca-file", fake.ca_file().string(),
      "--poll-ms",    "20"};
  for (const auto& entry : fake.connect_to()) argv.insert(argv.end(), {"--connect-to", entry});
  argv.push_back("session");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, SOURCE_DIR);
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the harness session failed (status %d)\n", status);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::vector<nlohmann::json> lines;
  std::ifstream answers(out);
  for (std::string line; std::getline(answers, line);) {
    auto j = nlohmann::json::parse(line);
    if (j.contains("ok") && !j["ok"].get<bool>()) {
      std::fprintf(stderr, "harness command failed: %s\n", line.c_str());
      std::exit(1);
    }
    if (j.contains("seq")) lines.push_back(std::move(j));
  }
  return lines;
}

// The data folder of a workspace whose project holds 200 generator cards and
// 800 finished result cards: made once per run in a temporary folder, or
// kept in (and taken from) $VANTORO_BENCH_PROJECT_DIR when that is set.
const fs::path& large_workspace() {
  static const fs::path dir = [] {
    const char* keep = std::getenv("VANTORO_BENCH_PROJECT_DIR");
    if (keep != nullptr && fs::exists(fs::path(keep) / "com.vantoro.studio"))
      return fs::path(keep) / "com.vantoro.studio";
    char tmpl[] = "/tmp/vantoro-bench-project-XXXXXX";
    const fs::path root = keep != nullptr ? fs::path(keep) : fs::path(mkdtemp(tmpl));
    fs::create_directories(root);
    const fs::path data = root / "com.vantoro.studio";
    vantoro::fake_kie::FakeKieOptions fake_options;
    fake_options.api_key = std::string(kKey);
    auto fake = vantoro::fake_kie::FakeKieServer::start(fake_options);

    // The first start seeds the project and its first card; 199 more cards.
    auto boot = run_session(data, *fake, "bootstrap_studio\n");
    const auto& first = boot.at(0)["value"]["activeProject"];
    const std::string project = first["project"]["id"];
    nlohmann::json params = first["generatorCards"].at(0)["params"];
    params["aspectRatios"] = {"3:4", "4:3", "16:9", "9:16"};
    std::ostringstream create;
    for (int i = 1; i < kGenerators; ++i) {
      nlohmann::json args = {{"projectId", project},
                             {"workflowId", "cover_retitle_rebg_v1"},
                             {"posX", nullptr},
                             {"posY", nullptr},
                             {"initialParams", params}};
      create << "create_generator_card " << args.dump() << "\n";
    }
    run_session(data, *fake, create.str());

    // One batch of four ratios per card, run to the finished covers.
    run_session(data, *fake, "save_kie_api_key " + nlohmann::json({{"apiKey", kKey}}).dump() + "\n");
    auto loaded = run_session(data, *fake, "load_project " + nlohmann::json({{"projectId", project}}).dump() + "\n");
    std::ostringstream dispatch;
    int i = 0;
    for (const auto& card : loaded.at(0)["value"]["generatorCards"]) {
      nlohmann::json p = params;
      p["mainTitle"] = "如何用数据讲好你的故事 第" + std::to_string(++i) + "期";
      dispatch << "dispatch_generation_batch "
               << nlohmann::json(
                      {{"generatorCardId", card["id"]}, {"workflowId", "cover_retitle_rebg_v1"}, {"params", p}})
                      .dump()
               << "\n";
    }
    run_session(data, *fake, dispatch.str());
    // The application then starts without a key, as on a fresh workspace.
    auto check = run_session(
        data, *fake,
        "clear_kie_api_key\nload_project " + nlohmann::json({{"projectId", project}}).dump() + "\nbootstrap_studio\n");
    const auto& bundle = check.at(1)["value"];
    const auto done = std::count_if(bundle["resultCards"].begin(), bundle["resultCards"].end(),
                                    [](const auto& c) { return c["status"] == "succeeded"; });
    std::fprintf(stderr,
                 "large project: %zu generator cards, %zu result cards (%ld finished), start-up answer %zu bytes\n",
                 bundle["generatorCards"].size(), bundle["resultCards"].size(), static_cast<long>(done),
                 check.at(2)["value"].dump().size());
    fs::remove(root / "session.in");
    fs::remove(root / "session.out");
    return data;
  }();
  return dir;
}

Sample start_once(const std::vector<std::string>& argv, bool large) {
  vantoro::bench::StartOptions options;
  options.home_pattern = "/tmp/vantoro-bench-studio-XXXXXX";
  options.work_dir = SOURCE_DIR;
  options.give_up_ns = kGiveUpNs;
  options.pss_after_ns = kPssAfterNs;
  if (large) {
    options.prepare = [](const fs::path& home) {
      fs::copy(large_workspace(), home / "data" / "com.vantoro.studio", fs::copy_options::recursive);
    };
  }
  return vantoro::bench::start_once(argv, options);
}

// The application measured: APP_BINARY, or $VANTORO_BENCH_APP (another build
// of it, to compare two).
std::string app_binary() {
  const char* other = std::getenv("VANTORO_BENCH_APP");
  return other != nullptr && *other != '\0' ? other : APP_BINARY;
}

// Argument 0: the large project (1) or a fresh workspace (0). Argument 1:
// until the studio is shown (0), or only until the back end has answered the
// first bootstrap_studio (1, --report-ready: the back end's part alone).
void BM_StudioShown(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const char* until = state.range(1) != 0 ? "--report-ready" : "--report-shown";
  if (large) large_workspace();
  double app_total = 0, bare_total = 0, painted_total = 0, app_peak = 0, bare_peak = 0, app_pss = 0, bare_pss = 0;
  int n = 0;
  for (auto _ : state) {
    const Sample bare = start_once({BARE_WINDOW_BINARY}, false);
    const Sample painted = start_once({BARE_WINDOW_BINARY, "--painted"}, false);
    const Sample app = start_once({app_binary(), until}, large);
    if (!bare.ok || !painted.ok || !app.ok) {
      state.SkipWithError(app.ok ? "the bare window did not report ready" : "the studio was not shown");
      return;
    }
    state.SetIterationTime(app.seconds);
    app_total += app.seconds;
    bare_total += bare.seconds;
    painted_total += painted.seconds;
    app_peak = std::max(app_peak, app.peak_mib);
    bare_peak = std::max(bare_peak, bare.peak_mib);
    app_pss += app.pss_mib;
    bare_pss += bare.pss_mib;
    ++n;
  }
  state.counters["app_ms"] = app_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  state.counters["ratio"] = app_total / bare_total;
  // The same bare window until its first frame is painted, for scale.
  state.counters["bare_painted_ms"] = painted_total / n * 1e3;
  state.counters["app_pss_MiB"] = app_pss / n;
  state.counters["bare_pss_MiB"] = bare_pss / n;
  state.counters["pss_ratio"] = app_pss / bare_pss;
  state.counters["app_peak_MiB"] = app_peak;
  state.counters["bare_peak_MiB"] = bare_peak;
}
BENCHMARK(BM_StudioShown)
    ->ArgNames({"project_1000_cards", "answered_only"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
