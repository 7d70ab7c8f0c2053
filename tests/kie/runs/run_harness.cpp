// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "run_harness.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "support/ids.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro::testing {

// Builds one complete generation pipeline per harness object and drives it from the test's thread.
// The constructor sets up the service, store and runtime before the orchestrator that uses them. A
// test then makes a card, dispatches it by blocking on the runtime, and learns the outcome from
// the recorded events. Setup failures and most helper failures throw, while dispatch hands its
// error back to the test. Teardown first waits until nothing else shares the orchestrator, then
// releases the parts in a fixed order.
std::filesystem::path make_temp_dir(std::string_view tag) {
  auto dir =
      std::filesystem::temp_directory_path() / ("vantoro-" + std::string(tag) + "-" + uuid_v4_hex().substr(0, 12));
  std::filesystem::create_directories(dir);
  return dir;
}

// The id breaks ties between equal creation times, so repeated calls pick the same project. A
// database error comes back as an empty string.
std::string first_project_id(WorkspaceStore& store) {
  auto id = store.with_conn([](sqlite::Connection& conn) -> Result<std::string> {
    auto stmt = conn.prepare("SELECT id FROM projects ORDER BY created_at, id LIMIT 1");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) return stmt->text(0);
    // A store that seeds no project yet: make one for the test.
    const std::string made = new_id("proj_");
    auto inserted = conn.execute("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?1, ?2, 1, 1)", made,
                                 std::string("测试画布"));
    if (!inserted) return fail(inserted.error());
    return made;
  });
  return id.value_or("");
}

PipelineHarness::PipelineHarness(HarnessOptions options) : options_(std::move(options)) {
  if (options_.fake != nullptr) {
    fake_ = options_.fake;
  } else {
    fake_kie::FakeKieOptions fake_options;
    fake_options.api_key = std::string(kTestApiKey);
    own_fake_ = fake_kie::FakeKieServer::start(fake_options);
    fake_ = own_fake_.get();
  }
  // The hooks go in before the gateway exists and come out only after the harness has let go of
  // the orchestrator and the runtime.
  hooks_.emplace(test_hooks::TransportHooks{fake_->connect_to(), fake_->ca_file().string(), 1.0});

  data_dir_ = options_.data_dir;
  // Only a folder made here is marked as owned. A folder passed in survives the destructor, so
  // another harness can reopen it.
  if (data_dir_.empty()) {
    data_dir_ = make_temp_dir("runs");
    own_dir_ = true;
  }
  auto store = WorkspaceStore::open(data_dir_, std::filesystem::path(VANTORO_SOURCE_DIR) / "public");
  if (!store) throw std::runtime_error("store: " + store.error().message);
  store_ = *store;
  project_id_ = first_project_id(*store_);

  vault_ = std::make_shared<MemoryVault>();
  // This is the same key the harness's own fake was started with. With store_key false the harness
  // puts no key into the vault.
  if (options_.store_key) (void)vault_->set_secret(kKieApiKeyAccount, kTestApiKey);
  notifier_ = std::make_shared<RecordingNotifier>();
  runtime_ = std::make_shared<Runtime>(4, 8);
  std::shared_ptr<KieGateway> gateway = std::make_shared<HttpKieGateway>(runtime_);
  // The orchestrator receives only what the wrapper returns, so a wrapper must forward the calls
  // it does not want to change.
  if (options_.wrap_gateway) gateway = options_.wrap_gateway(gateway);
  auto orch = GenerationOrchestrator::create(store_, vault_, gateway, notifier_,
                                             std::filesystem::path(VANTORO_SOURCE_DIR) / "public",
                                             options_.poll_interval, runtime_);
  if (!orch) throw std::runtime_error("orchestrator: " + orch.error().message);
  orch_ = *orch;
}

PipelineHarness::~PipelineHarness() {
  // EXPECT rather than ASSERT, so a timeout is reported and the teardown below still runs.
  EXPECT_TRUE(wait_idle()) << "job tasks still running at teardown";
  // Written out because the order differs from plain member destruction, which would release the
  // store before the runtime. The fake goes after its users.
  orch_.reset();
  runtime_.reset();
  store_.reset();
  hooks_.reset();
  own_fake_.reset();
  if (own_dir_) {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

bool PipelineHarness::wait_idle() {
  const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  // The harness holds one reference, so a count above 1 means someone else still holds the
  // orchestrator. A test that keeps its own shared_ptr copy would make this run to the limit.
  while (orch_.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string PipelineHarness::stored_png(std::uint32_t width, std::uint32_t height) {
  const std::string png = fake_kie::make_png(width, height);
  auto path = store_->save_upload_image(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!path) throw std::runtime_error("save_upload_image: " + path.error().message);
  return *path;
}

// Each call stores another image, even for equal titles.
GeneratorCardParams PipelineHarness::params(std::string title, std::vector<std::string> ratios) {
  GeneratorCardParams p;
  p.ref_image_source = stored_png();
  p.main_title = std::move(title);
  p.aspect_ratios = std::move(ratios);
  return p;
}

std::string PipelineHarness::create_card(const GeneratorCardParams& params) {
  auto card = store_->create_generator_card(project_id_, kPlainWorkflow, std::nullopt, std::nullopt, params);
  if (!card) throw std::runtime_error("create_generator_card: " + card.error().message);
  return card->id;
}

Result<BatchDispatchResult> PipelineHarness::dispatch(const std::string& card_id, const GeneratorCardParams& params,
                                                      std::string_view workflow) {
  // Returns once dispatch_batch has answered; use wait_final for the outcome of a job.
  return runtime_->block_on(orch_->dispatch_batch(card_id, std::string(workflow), params));
}

ResultCard PipelineHarness::dispatch_one(std::string title, std::string ratio) {
  auto p = params(std::move(title), {std::move(ratio)});
  auto answer = dispatch(create_card(p), p);
  if (!answer) throw std::runtime_error("dispatch: " + answer.error().message);
  // at() throws if the answer holds no result card.
  return answer->result_cards.at(0);
}

std::optional<ResultCard> PipelineHarness::wait_final(const std::string& card_id) {
  std::optional<ResultCard> final_card;
  notifier_->wait_until(
      [&](const std::vector<RecordingNotifier::Event>& events) {
        // The predicate scans the whole event list from the start on each call, so state left from
        // an earlier scan must be cleared.
        final_card.reset();
        bool cover_after = false;
        for (const auto& e : events) {
          if (const auto* card = std::get_if<ResultCard>(&e); card && card->id == card_id) {
            final_card = *card;
            // A newer card event makes an earlier cover event stale. For example, succeeded,
            // cover, succeeded is not finished until a matching cover follows the second one.
            cover_after = false;
          } else if (const auto* cover = std::get_if<HistoryCoverAddedPayload>(&e);
                     cover && final_card && final_card->history_cover_id == cover->cover.id) {
            cover_after = true;
          }
        }
        if (!final_card) return false;
        if (final_card->status == kJobFailed) return true;
        return final_card->status == kJobSucceeded && cover_after;
      },
      kSettleLimit);
  if (final_card && (final_card->status == kJobFailed || final_card->status == kJobSucceeded)) return final_card;
  return std::nullopt;
}

std::vector<ResultCard> PipelineHarness::card_events(const std::string& card_id) const {
  std::vector<ResultCard> out;
  for (const ResultCard& card : notifier_->cards())
    if (card.id == card_id) out.push_back(card);
  return out;
}

std::vector<fake_kie::RecordedRequest> PipelineHarness::requests_to(std::string_view path) const {
  return fake_->requests_to(path);
}

std::size_t PipelineHarness::files_in(const std::filesystem::path& dir) const {
  std::size_t n = 0;
  std::error_code ec;
  // A folder that cannot be opened counts as 0. Subfolders are neither counted nor entered.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace vantoro::testing
