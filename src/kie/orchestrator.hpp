#pragma once
// GenerationOrchestrator: the one object of the generation pipeline, created
// once at start-up and shared by reference count; every job task holds a
// shared reference to it.
//
// It owns the parsed builtin workflow and model catalogs, the secret vault,
// the image-service gateway, the notifier, a lock per generator card
// (dispatch) and per upload cache key, and the set of (job id, attempt_seq)
// pairs that have a poller running. The lock maps and the set are guarded by
// ordinary mutexes held only for one lookup, insert or removal; the per-key
// locks they hand out are asynchronous mutexes, held across awaits. Nobody
// holds two per-key locks at once.
//
// The API key is never kept: every operation that needs it reads the vault
// again and trims what it finds.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "kie/gateway.hpp"
#include "kie/notifier.hpp"
#include "kie/run_records.hpp"
#include "kie/validate.hpp"
#include "model/catalog.hpp"
#include "model/generator_card_params.hpp"
#include "model/payloads.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "vault/secret_vault.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

// public/builtin/workflows.json and models.json, byte for byte (embedded at
// build time from those files).
extern const std::string_view kBuiltinWorkflowsJson;
extern const std::string_view kBuiltinModelsJson;

struct BuiltinCatalogs {
  WorkflowCatalog workflows;  // by workflow_id; a later entry replaces an earlier one
  ModelCatalog models;        // by model_id, the same way
};

// Reads both catalog texts. A text that does not read fails with Storage
// "解析内置 workflows.json 失败：{}" / "解析内置 models.json 失败：{}" and the
// reader's text.
Result<BuiltinCatalogs> parse_builtin_catalogs(std::string_view workflows_json, std::string_view models_json);

inline constexpr std::string_view kApiKeyMissingMessage = "尚未配置 Kie.ai API Key，请先点击顶部「配置算力 Key」填入";

// What the page sees of a (trimmed, non-empty) key: eight bullets when it is
// shorter than 9 bytes, else its first 4 bytes, four bullets and its last 4
// bytes. A cut that would split a character moves to the character boundary
// that shows less.
std::string mask_api_key(std::string_view trimmed_key);

// One asynchronous mutex per key, created on first use and kept for the life
// of the process; two callers of one key always get the same mutex.
class KeyedAsyncMutexes {
 public:
  std::shared_ptr<AsyncMutex> get(std::string_view key);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AsyncMutex>, std::less<>> entries_;
};

// The outcomes of the image check of reference contents, by upload cache key
// (the check depends on the bytes alone, and the key names them): a content
// is decoded once, however many jobs and dispatches use it. Keeps the latest
// kMaxEntries outcomes.
class CheckedReferences {
 public:
  static constexpr std::size_t kMaxEntries = 256;

  // The outcome kept for `cache_key`: the checked extension or the check's
  // error.
  std::optional<Result<std::string>> find(std::string_view cache_key) const;
  void remember(std::string cache_key, Result<std::string> outcome);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Result<std::string>, std::less<>> entries_;
  std::deque<std::string> order_;  // oldest first
};

// The (job id, attempt_seq) pairs that have a poller running.
class InFlightJobs {
 public:
  // Removes its pair again when destroyed.
  class [[nodiscard]] Claim {
   public:
    Claim(Claim&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), job_id_(std::move(other.job_id_)), attempt_(other.attempt_) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
      if (owner_ != nullptr) owner_->release(job_id_, attempt_);
    }

   private:
    friend class InFlightJobs;
    Claim(InFlightJobs* owner, std::string job_id, std::int64_t attempt)
        : owner_(owner), job_id_(std::move(job_id)), attempt_(attempt) {}
    InFlightJobs* owner_;
    std::string job_id_;
    std::int64_t attempt_;
  };

  // Inserts the pair; none when it was there already (another poller of the
  // same job and attempt runs, and the caller must end at once).
  std::optional<Claim> claim(std::string_view job_id, std::int64_t attempt_seq);
  bool contains(std::string_view job_id, std::int64_t attempt_seq) const;
  std::size_t size() const;

 private:
  void release(const std::string& job_id, std::int64_t attempt_seq);

  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::int64_t>, std::less<>> entries_;
};

// What the store could not write because the disk was full, kept for the
// life of the process so that the pipeline still behaves as if it had been
// written: upload links (the jobs of one dispatch upload an image once) and
// job failures (the page is told at once; the user's retry writes the
// failure before it re-arms the job).
class UnstoredUploadLinks {
 public:
  // The link of that key while its expiry lies after `now`.
  std::optional<std::string> find(std::string_view cache_key, std::int64_t now) const;
  void put(std::string_view cache_key, std::string link, std::int64_t expires_at);
  // Drops the entry of that key; with a link, only while it holds that link.
  void erase(std::string_view cache_key, std::optional<std::string_view> link = std::nullopt);

 private:
  struct Entry {
    std::string link;
    std::int64_t expires_at = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

struct UnrecordedFailure {
  std::int64_t attempt_seq = 0;
  std::string code;
  std::string message;
  std::optional<std::string> task_id;  // a task created before its id could be written
};

class UnrecordedFailures {
 public:
  void put(std::string_view job_id, UnrecordedFailure failure);
  // The failure of that job while it is of that attempt.
  std::optional<UnrecordedFailure> find(std::string_view job_id, std::int64_t attempt_seq) const;
  void erase(std::string_view job_id);
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, UnrecordedFailure, std::less<>> entries_;
};

// The job tasks (runs and pollers) that have been started and have not ended,
// for callers that must wait until every job has ended (the headless harness
// before it exits).
class RunningJobTasks {
 public:
  // Counts one task until it is destroyed.
  class [[nodiscard]] Ticket {
   public:
    Ticket(Ticket&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
      if (owner_ != nullptr) owner_->end();
    }

   private:
    friend class RunningJobTasks;
    explicit Ticket(RunningJobTasks* owner) : owner_(owner) {}
    RunningJobTasks* owner_;
  };

  Ticket begin();
  std::size_t size() const;
  // Blocks the calling thread (never a runtime thread) until no task runs.
  void wait_until_none() const;

 private:
  void end();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t count_ = 0;
};

class GenerationOrchestrator : public std::enable_shared_from_this<GenerationOrchestrator> {
  struct PrivateTag {};

 public:
  // The most poll cycles of one poller.
  static constexpr std::uint32_t kMaxPolls = 180;

  // Parses the compiled-in catalogs (a failure is returned) and keeps the
  // parts. Job tasks run on `runtime`, by default the process-wide one.
  static Result<std::shared_ptr<GenerationOrchestrator>> create(
      std::shared_ptr<WorkspaceStore> store, std::shared_ptr<SecretVault> vault, std::shared_ptr<KieGateway> gateway,
      std::shared_ptr<GenerationNotifier> notifier, std::filesystem::path asset_root,
      std::chrono::steady_clock::duration poll_interval, std::shared_ptr<Runtime> runtime = Runtime::shared());

  GenerationOrchestrator(PrivateTag, BuiltinCatalogs catalogs, std::shared_ptr<WorkspaceStore> store,
                         std::shared_ptr<SecretVault> vault, std::shared_ptr<KieGateway> gateway,
                         std::shared_ptr<GenerationNotifier> notifier, std::filesystem::path asset_root,
                         std::chrono::steady_clock::duration poll_interval, std::shared_ptr<Runtime> runtime);
  GenerationOrchestrator(const GenerationOrchestrator&) = delete;
  GenerationOrchestrator& operator=(const GenerationOrchestrator&) = delete;

  // ---- Parts, fixed after construction ----
  // The builtin asset folder (the one that holds `builtin`); handed to the
  // store's resolve_asset_path with every image path.
  const std::filesystem::path& asset_root() const noexcept { return asset_root_; }
  // The unit of every wait of a job (2.5 s in the application).
  std::chrono::steady_clock::duration poll_interval() const noexcept { return poll_interval_; }
  std::uint32_t max_polls() const noexcept { return kMaxPolls; }
  const std::shared_ptr<WorkspaceStore>& store() const noexcept { return store_; }
  const std::shared_ptr<SecretVault>& vault() const noexcept { return vault_; }
  const std::shared_ptr<KieGateway>& gateway() const noexcept { return gateway_; }
  const std::shared_ptr<GenerationNotifier>& notifier() const noexcept { return notifier_; }
  const std::shared_ptr<Runtime>& runtime() const noexcept { return runtime_; }
  const WorkflowCatalog& workflows() const noexcept { return workflows_; }
  const ModelCatalog& models() const noexcept { return models_; }

  // The store's resolve_asset_path bound to asset_root().
  AssetResolver asset_resolver() const;

  // ---- API key state ----
  // No entry or a blank one: not configured; else the mask of the trimmed key.
  // Vault errors are passed on unchanged.
  Result<KieKeyStatus> key_status() const;
  // The trimmed key; no entry or a blank one: ApiKeyMissing kApiKeyMissingMessage.
  Result<std::string> require_api_key() const;

  // ---- Locks and the poller set ----
  // Serialises all dispatches of one generator card.
  std::shared_ptr<AsyncMutex> card_lock(std::string_view card_id);
  // Serialises the uploads of one image under one API key.
  std::shared_ptr<AsyncMutex> upload_lock(std::string_view cache_key);
  KeyedAsyncMutexes& card_locks() noexcept { return card_locks_; }
  KeyedAsyncMutexes& upload_locks() noexcept { return upload_locks_; }
  InFlightJobs& in_flight_jobs() noexcept { return in_flight_jobs_; }
  // Every job task from its start to its end, a failure it recorded included.
  RunningJobTasks& running_job_tasks() noexcept { return running_job_tasks_; }

  // ---- Request validation and reference logos (validate.cpp) ----
  Result<ValidatedRequest> validate_request(std::string_view workflow_id, const GeneratorCardParams& params) const;
  // `other_references` images precede the logos (see other_reference_count).
  // Reads the logo library from the store; never fails.
  std::vector<ReferenceLogo> select_reference_logos(const GeneratorCardParams& params, std::string_view model_id,
                                                    std::size_t other_references) const;

  // ==== Job run, poller, dispatch, retry and resumption ====================
  // (section of the job-run files: job_run.cpp, poller.cpp, dispatch.cpp).
  // What they build on:
  //  - runtime()->spawn(task, on_failure) for every detached job task; a task
  //    holds shared_from_this();
  //  - co_await on the gateway's calls, which wait on the runtime's event
  //    loop (name the call's awaitable before the co_await, see
  //    runtime/runtime.hpp);
  //  - runtime()->run_blocking(call) for work on files and image checks;
  //  - sleep_for(poll_interval() * n) for every wait;
  //  - co_await upload_lock(key)->lock() / card_lock(id)->lock();
  //  - in_flight_jobs().claim(job_id, attempt_seq) at the start of a poller.

 private:
  WorkflowCatalog workflows_;
  ModelCatalog models_;
  std::shared_ptr<WorkspaceStore> store_;
  std::shared_ptr<SecretVault> vault_;
  std::shared_ptr<KieGateway> gateway_;
  std::shared_ptr<GenerationNotifier> notifier_;
  std::filesystem::path asset_root_;
  std::chrono::steady_clock::duration poll_interval_;
  std::shared_ptr<Runtime> runtime_;
  KeyedAsyncMutexes upload_locks_;
  KeyedAsyncMutexes card_locks_;
  InFlightJobs in_flight_jobs_;
  RunningJobTasks running_job_tasks_;
  UnstoredUploadLinks unstored_upload_links_;
  UnrecordedFailures unrecorded_failures_;
  CheckedReferences checked_references_;

 public:
  // ===== Job run, poller, dispatch, retry and resumption =================
  // (job_run.cpp, poller.cpp, dispatch.cpp; their records and helpers are in
  //  kie/run_records.hpp)
  //
  // Every job runs as a detached task of the runtime that holds a shared
  // reference to the orchestrator and its own copy of the API key. It reports
  // only through the job ledger, every write naming its attempt_seq, and the
  // notifier. Its HTTP calls wait on the runtime's event loop; blocking work
  // (image files, image checks) goes through the runtime's blocking bridge; a
  // waiting job holds no thread. An exception
  // that escapes a job task becomes a recorded failure of that job.

  // Dispatch of a generator card: the key, then the card's lock until the last
  // run is started; validation, the card saved with the dispatch's workflow and
  // parameters (ratios remembered), the batch with one job per ratio, one run
  // per job started in ratio order. Answers at once with the queued cards.
  Task<Result<BatchDispatchResult>> dispatch_batch(std::string generator_card_id, std::string workflow_id,
                                                   GeneratorCardParams params);
  // The user's retry of a failed card: a poll of the kept task (no new charge)
  // after "NETWORK_RETRYABLE", else a complete new run. Answers the card.
  Result<ResultCard> retry_result_card(std::string_view result_card_id);
  // Re-arms every "NETWORK_RETRYABLE" job with a task id (only those without a
  // result card when `only_orphans`) and starts a poller for each. Without a
  // usable key: 0 and nothing else. Answers the number of pollers started.
  Result<std::size_t> resume_retryable_jobs(bool only_orphans);

  // A job from "queued" to its task's poller: "uploading" (a stale attempt or
  // a missing card ends the run here), uploads, task request, create task,
  // "generating" with the task id, then poll_and_store in the same task.
  Task<void> run_job(GenerationJob job, std::string api_key);
  // The job's images in upload order (reference, persona when required, the
  // logos) through the upload cache; `expired_links` names links the service
  // refused, whose cache rows are dropped while they still hold them.
  Task<Result<ReferenceUploads>> upload_references(GenerationJob job, std::string api_key,
                                                   std::optional<ExpiredLinks> expired_links);
  // Resolves, reads and checks one image (blocking).
  Result<PreparedUpload> prepare_upload_file(std::string_view path) const;
  // The upload cache as the upload step uses it (upload_links.cpp). A link the
  // store could not keep is held in memory instead, so recording one never
  // fails; the lookup finds it there first.
  Result<std::optional<std::string>> cached_upload_link(std::string_view cache_key, std::int64_t now);
  void record_upload_link(std::string_view cache_key, const std::string& link, std::int64_t expires_at);
  // Drops the link the service refused, in memory and in the store.
  Status drop_upload_link(std::string_view cache_key, std::string_view link);
  // Resolves and reads one image (blocking), unchecked.
  Result<std::vector<std::uint8_t>> read_upload_file(std::string_view path) const;
  // Checks the bytes read for `cache_key` (blocking, unless the outcome for
  // that key is kept already) and names the upload.
  Result<PreparedUpload> check_upload_file(std::vector<std::uint8_t> bytes, std::string_view cache_key);
  // Polls the task until it ends, downloads, stores and exports the cover,
  // completes the job and sends the two events. A second poller of the same
  // job and attempt ends at once without effect.
  Task<void> poll_and_store(std::string job_id, std::string task_id, std::string api_key, std::int64_t attempt_seq);
  // Marks the job failed (only while attempt_seq is current) and sends its
  // card. When the write fails (a full disk), the page still gets the card of
  // that attempt as failed, and the failure is kept for the user's retry.
  // With a task id, the task that exists although its id was never written
  // is recorded with the failure.
  void fail_job(std::string_view job_id, std::int64_t attempt_seq, std::string_view code, std::string_view message,
                std::optional<std::string_view> task_id = std::nullopt);
  // fail_job with the error's page code and display text.
  void fail_job_with(std::string_view job_id, std::int64_t attempt_seq, const AppError& error);
  // A failure after the task exists. A Storage error (the disk or the database
  // on this side) keeps its code and text and adds that the retry fetches the
  // same task at no charge (`suffix`); the store's retry then polls that task
  // again. Any other error is fail_job_with.
  void fail_job_after_task(std::string_view job_id, std::int64_t attempt_seq, const AppError& error,
                           std::string_view suffix);

 private:
  // Starts a detached run or poller task.
  void start_run(GenerationJob job, std::string api_key);
  void start_poll(std::string job_id, std::string task_id, std::string api_key, std::int64_t attempt_seq);
  void spawn_job_task(Task<void> task, std::string job_id, std::int64_t attempt_seq);
  // The frame of every job task: runs `body`, records an exception that
  // escapes it, and only then gives up its ticket.
  static Task<void> job_task_frame(std::shared_ptr<GenerationOrchestrator> self, Task<void> body, std::string job_id,
                                   std::int64_t attempt_seq, RunningJobTasks::Ticket ticket);
  // The failure recorded for an exception that escaped a job task: a job whose
  // task exists stays resumable ("NETWORK_RETRYABLE"), any other fails with
  // Storage and the exception's text.
  void record_task_exception(std::string_view job_id, std::int64_t attempt_seq, std::string_view what);

  // ===== end of the job run block ========================================
};

}  // namespace vantoro
