#pragma once
// A pipeline under test: the fake Kie service on loopback (reached through the
// test-only transport hooks, with the production client, hosts and
// allow-list), a real store in a temporary folder, a memory vault holding the
// key, a recording notifier, an own runtime and an orchestrator with a short
// poll interval.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_kie.hpp"
#include "kie/gateway.hpp"
#include "kie/notifier.hpp"
#include "kie/orchestrator.hpp"
#include "network/test_hooks.hpp"
#include "runtime/runtime.hpp"
#include "vault/secret_vault.hpp"
#include "workspace/core/store.hpp"

namespace vantoro::testing {

inline constexpr std::string_view kTestApiKey = "sk-test-0123456789";
inline constexpr std::string_view kPlainWorkflow = "cover_retitle_rebg_v1";  // needs no persona
inline constexpr std::chrono::seconds kSettleLimit{60};

std::filesystem::path make_temp_dir(std::string_view tag);

struct HarnessOptions {
  std::chrono::milliseconds poll_interval{2};
  // Wraps the real gateway (for instance to throw from one call).
  std::function<std::shared_ptr<KieGateway>(std::shared_ptr<KieGateway>)> wrap_gateway;
  // An existing data folder (the kill test reopens one); a fresh one when empty.
  std::filesystem::path data_dir;
  // A fake service owned by someone else; a fresh one when null.
  fake_kie::FakeKieServer* fake = nullptr;
  bool store_key = true;
};

class PipelineHarness {
 public:
  explicit PipelineHarness(HarnessOptions options = {});
  // Waits until every job task has ended, then tears down.
  ~PipelineHarness();

  fake_kie::FakeKieServer& fake() { return *fake_; }
  WorkspaceStore& store() { return *store_; }
  const std::shared_ptr<WorkspaceStore>& store_ptr() { return store_; }
  GenerationOrchestrator& orch() { return *orch_; }
  RecordingNotifier& events() { return *notifier_; }
  Runtime& runtime() { return *runtime_; }
  MemoryVault& vault() { return *vault_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // A PNG stored in the managed uploads folder; its stored path.
  std::string stored_png(std::uint32_t width = 64, std::uint32_t height = 64);
  // Parameters of a plain card: the reference image, a title, the ratios.
  GeneratorCardParams params(std::string title, std::vector<std::string> ratios = {"3:4"});
  std::string create_card(const GeneratorCardParams& params);

  Result<BatchDispatchResult> dispatch(const std::string& card_id, const GeneratorCardParams& params,
                                       std::string_view workflow = kPlainWorkflow);
  // Dispatch of one new card with one ratio; its result card.
  ResultCard dispatch_one(std::string title = "测试封面", std::string ratio = "3:4");

  // Waits until the card's latest event is final ("succeeded" with its history
  // event after it, or "failed"); that card event, or none at the limit.
  std::optional<ResultCard> wait_final(const std::string& card_id);
  // Waits until every job task has ended (nothing holds the orchestrator).
  bool wait_idle();

  // The events of one card, in order.
  std::vector<ResultCard> card_events(const std::string& card_id) const;
  std::vector<fake_kie::RecordedRequest> requests_to(std::string_view path) const;
  std::size_t files_in(const std::filesystem::path& dir) const;

 private:
  HarnessOptions options_;
  std::unique_ptr<fake_kie::FakeKieServer> own_fake_;
  fake_kie::FakeKieServer* fake_ = nullptr;
  std::optional<test_hooks::ScopedTransportHooks> hooks_;
  std::filesystem::path data_dir_;
  bool own_dir_ = false;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<WorkspaceStore> store_;
  std::shared_ptr<MemoryVault> vault_;
  std::shared_ptr<RecordingNotifier> notifier_;
  std::shared_ptr<GenerationOrchestrator> orch_;
  std::string project_id_;
};

// The first project's id.
std::string first_project_id(WorkspaceStore& store);

}  // namespace vantoro::testing
