/*
 * Supplies the groundwork under the generation flow: it turns the built-in JSON catalogs into
 * maps, reads and masks the API key, and keeps bookkeeping shared between threads. create parses
 * the catalogs first and builds the orchestrator only when both succeed. Each bookkeeping class
 * guards its container or counter with its own mutex_, held just for the length of one call.
 * Claims and tickets carry a pointer back to their registry, so the registry has to outlive them.
 */
#include "kie/orchestrator.hpp"
#include "support/text.hpp"

namespace vantoro {

namespace {

constexpr std::string_view kEightBullets = "••••••••";
constexpr std::string_view kFourBullets = "••••";

// UTF-8 continuation bytes have the form 10xxxxxx, so a match means the index is inside a
// character. Index 0 and the end count as boundaries, which is what stops both loops in
// mask_api_key.
bool is_char_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

Result<BuiltinCatalogs> parse_builtin_catalogs(std::string_view workflows_json, std::string_view models_json) {
  BuiltinCatalogs catalogs;
  auto workflows = workflow_definition_list_from_json(workflows_json);
  if (!workflows) return fail(AppError::storage("解析内置 workflows.json 失败：" + workflows.error()));
  for (WorkflowDefinition& workflow : *workflows) {
    // The id is copied out first because the record that holds it is moved in the next call. With
    // a duplicate id the later record replaces the earlier one.
    std::string id = workflow.workflow_id;
    catalogs.workflows.insert_or_assign(std::move(id), std::move(workflow));
  }
  auto models = catalog_model_definition_list_from_json(models_json);
  if (!models) return fail(AppError::storage("解析内置 models.json 失败：" + models.error()));
  for (CatalogModelDefinition& model : *models) {
    std::string id = model.model_id;
    catalogs.models.insert_or_assign(std::move(id), std::move(model));
  }
  return catalogs;
}

// Shows up to four bytes at each end with a fixed run of bullets between, so the key's length does
// not show: "abcd1234wxyz" becomes "abcd••••wxyz". A cut that lands inside a character moves
// towards its own end of the key, which hides that character whole.
std::string mask_api_key(std::string_view key) {
  if (key.size() < 9) return std::string(kEightBullets);
  std::size_t head = 4;
  while (!is_char_boundary(key, head)) --head;
  std::size_t tail = key.size() - 4;
  while (!is_char_boundary(key, tail)) ++tail;
  std::string masked(key.substr(0, head));
  masked.append(kFourBullets);
  masked.append(key.substr(tail));
  return masked;
}

// Callers with the same key get the same mutex, created on first use. It is returned unlocked; the
// caller locks it after mutex_ has been released.
std::shared_ptr<AsyncMutex> KeyedAsyncMutexes::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) it = entries_.emplace(std::string(key), AsyncMutex::create()).first;
  return it->second;
}

std::size_t KeyedAsyncMutexes::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<Result<std::string>> CheckedReferences::find(std::string_view cache_key) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(cache_key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Eviction follows first insertion, not last use: overwriting a key keeps its place in order_. The
// two containers must hold the same keys, or the erase below would miss its entry.
void CheckedReferences::remember(std::string cache_key, Result<std::string> outcome) {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(cache_key); it != entries_.end()) {
    it->second = std::move(outcome);
    return;
  }
  if (entries_.size() >= kMaxEntries) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  // Copied here before the next line moves the key away.
  order_.push_back(cache_key);
  entries_.emplace(std::move(cache_key), std::move(outcome));
}

// The key is the pair, so attempt 2 of a job can be claimed while attempt 1 is still held; only an
// identical pair yields nullopt.
std::optional<InFlightJobs::Claim> InFlightJobs::claim(std::string_view job_id, std::int64_t attempt_seq) {
  std::lock_guard lock(mutex_);
  if (!entries_.emplace(std::string(job_id), attempt_seq).second) return std::nullopt;
  return Claim(this, std::string(job_id), attempt_seq);
}

bool InFlightJobs::contains(std::string_view job_id, std::int64_t attempt_seq) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(std::pair<std::string, std::int64_t>(job_id, attempt_seq));
}

std::size_t InFlightJobs::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void InFlightJobs::release(const std::string& job_id, std::int64_t attempt_seq) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::pair<std::string, std::int64_t>(job_id, attempt_seq));
}

RunningJobTasks::Ticket RunningJobTasks::begin() {
  std::lock_guard lock(mutex_);
  ++count_;
  return Ticket(this);
}

std::size_t RunningJobTasks::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// Blocks the calling thread, so it must not run on a thread that a counted task needs in order to
// finish. It does not stop a new begin() afterwards.
void RunningJobTasks::wait_until_none() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return count_ == 0; });
}

void RunningJobTasks::end() {
  std::lock_guard lock(mutex_);
  --count_;
  // Notified under the lock: a waiter cannot return before mutex_ is released, so changed_ is
  // still alive during this call.
  changed_.notify_all();
}

Result<std::shared_ptr<GenerationOrchestrator>> GenerationOrchestrator::create(
    std::shared_ptr<WorkspaceStore> store, std::shared_ptr<SecretVault> vault, std::shared_ptr<KieGateway> gateway,
    std::shared_ptr<GenerationNotifier> notifier, std::filesystem::path asset_root,
    std::chrono::steady_clock::duration poll_interval, std::shared_ptr<Runtime> runtime) {
  auto catalogs = parse_builtin_catalogs(kBuiltinWorkflowsJson, kBuiltinModelsJson);
  if (!catalogs) return fail(catalogs.error());
  return std::make_shared<GenerationOrchestrator>(PrivateTag{}, std::move(*catalogs), std::move(store),
                                                  std::move(vault), std::move(gateway), std::move(notifier),
                                                  std::move(asset_root), poll_interval, std::move(runtime));
}

GenerationOrchestrator::GenerationOrchestrator(
    PrivateTag, BuiltinCatalogs catalogs, std::shared_ptr<WorkspaceStore> store, std::shared_ptr<SecretVault> vault,
    std::shared_ptr<KieGateway> gateway, std::shared_ptr<GenerationNotifier> notifier, std::filesystem::path asset_root,
    std::chrono::steady_clock::duration poll_interval, std::shared_ptr<Runtime> runtime)
    : workflows_(std::move(catalogs.workflows)),
      models_(std::move(catalogs.models)),
      store_(std::move(store)),
      vault_(std::move(vault)),
      gateway_(std::move(gateway)),
      notifier_(std::move(notifier)),
      asset_root_(std::move(asset_root)),
      poll_interval_(poll_interval),
      runtime_(std::move(runtime)) {}

// Captures copies of the store pointer and the root instead of this, so the resolver stays usable
// after the orchestrator is gone.
AssetResolver GenerationOrchestrator::asset_resolver() const {
  return [store = store_, root = asset_root_](std::string_view path) { return store->resolve_asset_path(path, root); };
}

// A missing or blank key is a normal "not configured" status here, while require_api_key turns
// both into an error. A vault failure is an error in both.
Result<KieKeyStatus> GenerationOrchestrator::key_status() const {
  auto stored = vault_->get_secret(kKieApiKeyAccount);
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return KieKeyStatus{false, std::nullopt};
  const std::string_view key = trim_view(**stored);
  if (key.empty()) return KieKeyStatus{false, std::nullopt};
  return KieKeyStatus{true, mask_api_key(key)};
}

Result<std::string> GenerationOrchestrator::require_api_key() const {
  auto stored = vault_->get_secret(kKieApiKeyAccount);
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return fail(AppError::api_key_missing(std::string(kApiKeyMissingMessage)));
  std::string key = trim(**stored);
  if (key.empty()) return fail(AppError::api_key_missing(std::string(kApiKeyMissingMessage)));
  return key;
}

std::shared_ptr<AsyncMutex> GenerationOrchestrator::card_lock(std::string_view card_id) {
  return card_locks_.get(card_id);
}

std::shared_ptr<AsyncMutex> GenerationOrchestrator::upload_lock(std::string_view cache_key) {
  return upload_locks_.get(cache_key);
}

}  // namespace vantoro
