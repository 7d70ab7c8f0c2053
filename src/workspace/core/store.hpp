#pragma once
// The workspace store: the application data folder (one SQLite database and
// five managed image folders) plus the one database connection behind one
// mutex. Opened once at start-up with `WorkspaceStore::open` and shared by
// reference count.
//
// Lock discipline for every operation:
//  - take the lock with `lock_conn()` (or `with_conn`) once for the database
//    work of the body and release it before returning;
//  - never call another locking operation while holding the guard (the mutex
//    is not re-entrant);
//  - decode, validate and write image files before taking the lock, remove
//    files only after releasing it; never wait on anything else while holding it;
//  - no statement outlives the guard it was prepared under.
//
// Durability: a commit writes the write-ahead log under the lock; its flush to
// the disk follows right after the lock is released (`ConnGuard::release`,
// which `with_conn` calls) and before the operation returns, so every
// operation that answers has its writes on the disk, while the flushes of
// operations that follow each other closely overlap.
//
// Poisoning: when an exception unwinds through a held guard (or escapes the
// callable given to `with_conn`), the store is marked poisoned for good and
// every later `lock_conn` fails with Storage "SQLite mutex poisoned".
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"
#include "model/library.hpp"
#include "model/settings.hpp"
#include "workspace/core/sqlite.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

inline constexpr std::string_view kDatabaseFileName = "vantoro_studio.sqlite3";
inline constexpr std::int64_t kSchemaVersion = 9;
// The managed folders inside the data folder, in the order they are created.
inline constexpr std::array<std::string_view, 5> kManagedFolderNames = {"covers", "personas", "uploads", "templates",
                                                                        "logos"};
inline constexpr std::string_view kPoisonedLockMessage = "SQLite mutex poisoned";

class WorkspaceStore;

// Holds the store's mutex and gives the connection. Movable, not copyable.
class ConnGuard {
 public:
  ConnGuard(ConnGuard&& other) noexcept
      : store_(std::exchange(other.store_, nullptr)),
        lock_(std::move(other.lock_)),
        exceptions_at_entry_(other.exceptions_at_entry_) {}
  ConnGuard& operator=(ConnGuard&&) = delete;
  ConnGuard(const ConnGuard&) = delete;
  ConnGuard& operator=(const ConnGuard&) = delete;
  ~ConnGuard();

  sqlite::Connection& conn() const;
  sqlite::Connection* operator->() const { return &conn(); }

  // Marks the store poisoned (an operation ended abnormally while holding it).
  void poison() const;

  // Releases the lock and, when a transaction committed while it was held,
  // waits until the commit is on the disk. The operation is done (durably)
  // only after this; a failure of the flush is the operation's failure. The
  // guard's end does the same and drops that failure.
  Status release();

 private:
  friend class WorkspaceStore;
  ConnGuard(const WorkspaceStore& store, std::unique_lock<std::mutex> lock)
      : store_(&store), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
  const WorkspaceStore* store_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

// ---------------------------------------------------------------------------
// Opening steps (free functions on the bare connection or the new store).

// The schema script: 15 tables, CREATE TABLE IF NOT EXISTS, the settings row.
// Names no column that the upgrade adds, so a database of an older version
// opens and is then upgraded.
std::string_view workspace_schema_script();

// "PRAGMA user_version"; 0 when the statement fails or yields no row.
std::int64_t read_user_version(sqlite::Connection& conn);

// Schema upgrade to version 9 (upgrade.cpp). Runs on the bare connection.
Status migrate_schema(sqlite::Connection& conn);

// Seeding (seed.cpp). Each takes the store's lock itself.
Status ensure_default_project(WorkspaceStore& store);
Status seed_builtin_templates(WorkspaceStore& store, bool refresh);
Status seed_builtin_logos(WorkspaceStore& store, bool refresh);

// ---------------------------------------------------------------------------
// Core row readers, shared by the single reads and the project load.

inline constexpr std::size_t kMaxPersonas = 10;

// The nine columns map_generator_card_row reads, in its order.
inline constexpr std::string_view kGeneratorCardColumns =
    "id, project_id, workflow_id, source_result_card_id, pos_x, pos_y, params_json, created_at, updated_at";
// Unreadable params_json gives the default parameters; a column of another
// storage class fails the read.
Result<GeneratorCard> map_generator_card_row(const sqlite::Statement& row);

// The five columns map_persona_row reads, in its order.
inline constexpr std::string_view kPersonaColumns = "id, label, local_file_path, is_default, created_at";
Result<Persona> map_persona_row(const sqlite::Statement& row);

// ---------------------------------------------------------------------------

class WorkspaceStore {
  struct PrivateTag {};

 public:
  // Creates the data folder and its five managed folders, opens the database
  // (WAL, foreign keys), applies the schema and the upgrade, then seeds.
  // `builtin_dir` is the folder that holds `builtin` (builtin template and
  // logo images); it is kept for path resolution.
  static Result<std::shared_ptr<WorkspaceStore>> open(const std::filesystem::path& data_root,
                                                      const std::filesystem::path& builtin_dir = {});

  WorkspaceStore(PrivateTag, std::filesystem::path data_root, std::filesystem::path builtin_dir,
                 sqlite::Connection conn);
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  const std::filesystem::path& data_root() const { return data_root_; }
  const std::filesystem::path& builtin_dir() const { return builtin_dir_; }
  std::filesystem::path covers_dir() const { return data_root_ / "covers"; }
  std::filesystem::path personas_dir() const { return data_root_ / "personas"; }
  std::filesystem::path uploads_dir() const { return data_root_ / "uploads"; }
  std::filesystem::path templates_dir() const { return data_root_ / "templates"; }
  std::filesystem::path logos_dir() const { return data_root_ / "logos"; }

  // Takes the mutex. Poisoned: releases it at once and fails with Storage
  // "SQLite mutex poisoned".
  Result<ConnGuard> lock_conn() const;

  // Takes the lock, runs `f(conn)`, releases the lock and flushes what `f`
  // committed. `f` answers a Result<T> or Status; a failed flush is answered
  // as its Storage error. An exception escaping `f` poisons the store and is
  // answered as Storage with its text.
  template <typename F>
  auto with_conn(F&& f) const -> std::invoke_result_t<F, sqlite::Connection&> {
    using R = std::invoke_result_t<F, sqlite::Connection&>;
    auto guard = lock_conn();
    if (!guard) return R(std::unexpect, std::move(guard.error()));
    try {
      R result = std::invoke(std::forward<F>(f), guard->conn());
      if (auto synced = guard->release(); !synced && result) return R(std::unexpect, std::move(synced.error()));
      return result;
    } catch (const std::exception& e) {
      guard->poison();
      return R(std::unexpect, AppError::storage(e.what()));
    } catch (...) {
      guard->poison();
      return R(std::unexpect, AppError::storage("unexpected failure while holding the database lock"));
    }
  }

  bool is_poisoned() const { return poisoned_.load(); }

  // ===== Core: settings, personas, generator cards, canvas layout =========

  // -- Application settings (the row with id 1) --
  Result<AppSettings> load_app_settings();
  // Auto-export on: the trimmed folder must be non-blank and is created (with
  // its parents) before the lock is taken. Answers the row as read back.
  Result<AppSettings> save_app_settings(const AppSettings& settings);

  // -- Personas (at most kMaxPersonas; exactly one default while any exist) --
  // Default first, then newest first.
  Result<std::vector<Persona>> list_personas();
  // Validates and writes personas/<id>.<ext> before taking the lock; the file
  // is removed again when the insert does not commit.
  Result<Persona> add_persona(std::string_view label, std::span<const std::uint8_t> bytes, bool make_default);
  // Label when absent: the file stem (valid UTF-8), else "本人人像".
  Result<Persona> add_persona_from_path(const std::filesystem::path& path, const std::optional<std::string>& label,
                                        bool make_default);
  // Hands the default on to the newest remaining persona; removes the file
  // after the commit unless a generator card names it as personaImagePath.
  Result<std::vector<Persona>> delete_persona(std::string_view persona_id);
  Result<std::vector<Persona>> set_default_persona(std::string_view persona_id);

  // -- Generator cards --
  // Completes the parameters (default persona, preferred ratios) and places
  // the card: at the requested x with y pushed clear of the project's nodes
  // when both coordinates are given, else at the default placement.
  Result<GeneratorCard> create_generator_card(std::string_view project_id, std::string_view workflow_id,
                                              std::optional<double> pos_x, std::optional<double> pos_y,
                                              GeneratorCardParams initial_params,
                                              const std::optional<std::string>& source_card_id = std::nullopt);
  Result<GeneratorCard> get_generator_card(std::string_view card_id);
  // Replaces workflow and parameters; with `remember_ratios` and a non-empty
  // ratio list also stores them as the preferred ratios. Answers the card as
  // read back.
  Result<GeneratorCard> update_generator_card(std::string_view card_id, std::string_view workflow_id,
                                              const GeneratorCardParams& params, bool remember_ratios);
  Status delete_generator_card(std::string_view card_id);

  // -- Canvas layout --
  // One transaction: the viewport (or only updated_at) and each patch of a
  // known node kind ("generator", "result", "image"); other kinds are skipped.
  Status save_canvas_layout(std::string_view project_id, const std::optional<CanvasViewport>& viewport,
                            std::span<const NodePositionPatch> positions);

  // ===== Managed files and image checks ===================================
  // (store-files; the free helpers are in workspace/files/managed_files.hpp and
  //  workspace/files/image_check.hpp)

  // The one way a path held by a card, a library row or a command argument
  // becomes a file to read. Trimmed; "/builtin/…" or "builtin/…" resolves
  // inside `builtin_asset_dir`/builtin and may not leave it; any other text
  // must lie, made canonical, inside one of the five managed folders.
  // Answers the canonical absolute path. Reads the file system only; no lock.
  Result<std::filesystem::path> resolve_asset_path(std::string_view path,
                                                   const std::filesystem::path& builtin_asset_dir) const;

  // Validates the bytes, writes them to uploads/img_<32 hex>.<ext> (never
  // creating the folder) and answers the stored path text. No lock.
  Result<std::string> save_upload_image(std::span<const std::uint8_t> bytes) const;

  // ===== Batches and the job ledger =======================================
  // (store-ledger: batches, status writes, retry, recovery, re-arm; records
  //  and row readers in workspace/ledger/ledger.hpp)

  // One transaction: a batch with the card's next batch index and, per ratio
  // in list order, one "queued" job (attempt 1) and its result card (attempt 1,
  // revision 1), placed in a row to the right of the generator card. Unknown
  // card: NotFound "生成器卡不存在"; no ratio: Validation.
  Result<CreatedBatch> create_generation_batch(std::string_view generator_card_id, std::string_view workflow_id,
                                               bool requires_persona, std::string_view quality_tier,
                                               std::string_view bound_model, std::string_view resolution,
                                               std::string_view prompt_snapshot, const GeneratorCardParams& params,
                                               std::span<const std::string> aspect_ratios);

  // The status writes of a run. Each changes the job only while its
  // `attempt_seq` is the one named, and its card only where the card's job id
  // and attempt match. Absent answer: nothing to send to the page, because the
  // attempt is stale (nothing was written) or the card is gone (the job was).
  // `update_job_status` sets "queued", "uploading" or "generating" (any other
  // status is refused with Validation), the task id when given, and clears the
  // error.
  Result<std::optional<ResultCard>> update_job_status(std::string_view job_id, std::int64_t attempt_seq,
                                                      std::string_view status, std::optional<std::string_view> task_id);
  // With a task id (a failure after the task was created, before its id
  // was written) the id is recorded with the failure, on job and card.
  Result<std::optional<ResultCard>> mark_job_failed(std::string_view job_id, std::int64_t attempt_seq,
                                                    std::string_view error_code, std::string_view error_message,
                                                    std::optional<std::string_view> task_id = std::nullopt);
  // Records, in a write of its own that is on the disk when this answers,
  // that the paid task request of this attempt is about to be sent (the
  // job's `task_requested_at`). False: the attempt is stale or the job gone,
  // and nothing may be sent.
  Result<bool> mark_task_requested(std::string_view job_id, std::int64_t attempt_seq);
  // Files the history cover and marks job and card "succeeded". Absent: the job
  // is gone or at another attempt, and nothing at all was written.
  Result<std::optional<CompletedJob>> complete_job(std::string_view job_id, std::int64_t attempt_seq,
                                                   std::string_view local_file_path,
                                                   std::optional<std::string_view> export_warning);

  Result<std::optional<GenerationJob>> get_generation_job(std::string_view job_id);
  // Unknown id: NotFound "结果卡不存在".
  Result<ResultCard> get_result_card(std::string_view result_card_id);
  // The result card of that job and attempt; absent when there is none.
  Result<std::optional<ResultCard>> get_result_card_for_attempt(std::string_view job_id, std::int64_t attempt_seq);

  // The user's retry of a failed card: attempt + 1 on job and card, error
  // cleared; "generating" with the task kept (answered in `task_id`) when the
  // job has a task id and the card failed with "NETWORK_RETRYABLE" or
  // "STORAGE_ERROR" (the task exists and only fetching or keeping its result
  // failed, so it is fetched again without a new charge), else "queued" with
  // the task cleared. Refused unless both card and job are "failed".
  Result<RetryOutcome> retry_result_card(std::string_view result_card_id);
  // Start-up, before any run: every "queued", "uploading" or "generating" job
  // and card becomes "failed" with "INTERRUPTED" (no task id) or
  // "NETWORK_RETRYABLE" (a task id). An interrupted job whose task request had
  // been sent (and the card of that attempt) gets the text that the service
  // may have accepted it. One "BEGIN IMMEDIATE" transaction.
  Status recover_interrupted_jobs();
  // Every failed "NETWORK_RETRYABLE" job with a task id (only those without a
  // result card when `only_orphans`) goes to "generating" at attempt + 1 for a
  // new poll of its task; answered with its card. One "BEGIN IMMEDIATE"
  // transaction.
  Result<std::vector<JobWithCard>> rearm_retryable_jobs(bool only_orphans);
  // Deletes the card row only; its job stays. Unknown id: no failure.
  Status delete_result_card(std::string_view result_card_id);

  // ===== Upload cache and history =========================================
  // (store-ledger: upload cache, history covers)

  // The cached address while its expiry lies after `now`; an expired row is
  // deleted and answers none.
  Result<std::optional<std::string>> get_cached_upload_url(std::string_view cache_key, std::int64_t now);
  // Inserts, or replaces address and expiry of the row with that key.
  Status put_cached_upload_url(std::string_view cache_key, std::string_view download_url, std::int64_t expires_at);
  // Deletes the row of that key only while it still holds that address.
  Status delete_cached_upload_url(std::string_view cache_key, std::string_view download_url);

  // Newest first; ratio and project filters match exactly after trimming
  // (absent, blank or "all": no filter); the search text, trimmed and
  // lower-cased, must occur in "{title} {project name}" lower-cased.
  Result<std::vector<HistoryCover>> list_history_covers(std::optional<std::string_view> aspect_ratio,
                                                        std::optional<std::string_view> project_id,
                                                        std::optional<std::string_view> search);
  // Removes the cover's file first (failure: Storage "无法清理本地图片文件（可能
  // 正被其他程序占用）：…", nothing changed), then clears the file link of the
  // cards that showed it (revision + 1) and deletes the row; answers those
  // cards' ids. Unknown id: empty list.
  Result<std::vector<std::string>> delete_history_cover(std::string_view history_id);

  // ===== Projects, image cards, templates and logos =======================
  // (store-library: projects, seeding of the first card, image cards,
  //  promotion, templates and groups, product logos, auto-arrange)
  // Ids are used byte for byte. Operations that answer a fresh list or record
  // either read it under the hold of the lock that made the change (template
  // groups, moving and renaming templates, importing a logo) or release the
  // lock and call the public read (everything else).

  // -- Projects --
  // Most recently changed first, ties newest created first.
  Result<std::vector<ProjectSummary>> list_projects() const;
  // Trimmed name, "未命名封面画布" when blank; marked as seeded. Answers the load.
  Result<ProjectBundle> create_project(std::string_view name);
  Result<ProjectSummary> rename_project(std::string_view project_id, std::string_view name);
  // Cards, batches and result cards go with the project (jobs and history
  // stay); a default project is made when none is left. Answers the list.
  Result<std::vector<ProjectSummary>> delete_project(std::string_view project_id);
  // The whole project under one hold of the lock.
  Result<ProjectBundle> load_project(std::string_view project_id) const;
  // Lays out every node (workspace/library/auto_arrange.hpp), saves the layout without
  // a viewport and answers the project loaded again.
  Result<ProjectBundle> auto_arrange_project(std::string_view project_id);
  // A project's first generator card at (80, 80), once in its life: none when
  // the project is missing, was seeded or has a generator card.
  Result<std::optional<GeneratorCard>> seed_initial_generator_card(std::string_view project_id,
                                                                   std::string_view workflow_id,
                                                                   GeneratorCardParams params);

  // -- Canvas image cards and promotion --
  // Validates and writes uploads/img_<hex>.<ext> before taking the lock (the
  // file is removed again when no card row comes to name it), places the card
  // like a generator card (280 wide), marks the project seeded.
  Result<CanvasImageCard> create_canvas_image_card(std::string_view project_id, std::string_view title,
                                                   std::optional<double> pos_x, std::optional<double> pos_y,
                                                   std::span<const std::uint8_t> bytes);
  Result<CanvasImageCard> get_canvas_image_card(std::string_view image_card_id) const;
  // The file stays.
  Status delete_canvas_image_card(std::string_view image_card_id);
  // A "cover_retitle_rebg_v1" card from the job's parameter snapshot, beside
  // the result card's batch.
  Result<GeneratorCard> promote_result_card(std::string_view result_card_id);
  // A "viral_cover_recreate_v1" card from the default parameters, beside the
  // image card.
  Result<GeneratorCard> promote_image_card(std::string_view image_card_id);

  // -- Template groups and templates (each change answers the library) --
  Result<TemplateLibrary> load_template_library() const;
  Result<TemplateLibrary> create_template_group(std::string_view name);
  Result<TemplateLibrary> rename_template_group(std::string_view group_id, std::string_view name);
  // Without `delete_templates` its templates move to the default group.
  Result<TemplateLibrary> delete_template_group(std::string_view group_id, bool delete_templates);
  Result<TemplateLibrary> move_template_item(std::string_view template_id, std::string_view target_group_id);
  Result<TemplateLibrary> rename_template_item(std::string_view template_id, std::string_view title);
  Result<TemplateLibrary> delete_template_item(std::string_view template_id);
  // An unknown group id puts the template into the default group.
  Result<TemplateItem> import_custom_template_bytes(std::string_view group_id, std::string_view title,
                                                    std::span<const std::uint8_t> bytes);

  // -- Product logos (each change answers the whole list) --
  Result<std::vector<ProductLogo>> list_product_logos() const;
  Result<std::vector<ProductLogo>> import_product_logo_bytes(std::string_view name,
                                                             const std::vector<std::string>& keywords,
                                                             std::span<const std::uint8_t> bytes);
  // A new image goes to logos/<id>_<hex>.<ext>; the old file is removed after
  // the update unless it is builtin or a generator card names it (decided
  // before the row changes, in the same hold of the lock).
  Result<std::vector<ProductLogo>> update_product_logo(std::string_view logo_id, std::string_view name,
                                                       const std::vector<std::string>& keywords,
                                                       std::optional<std::span<const std::uint8_t>> new_image);
  Result<std::vector<ProductLogo>> delete_product_logo(std::string_view logo_id);

 private:
  friend class ConnGuard;

  std::filesystem::path data_root_;
  std::filesystem::path builtin_dir_;
  mutable std::mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  mutable sqlite::Connection conn_;
};

}  // namespace vantoro
