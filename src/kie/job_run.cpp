// A job's run from "queued" to "generating": the status write that claims the
// attempt, the reference uploads through the upload cache, the task request,
// the paid task creation and the recorded task id; the same task then follows
// the task as its poller.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kie/orchestrator.hpp"
#include "kie/run_records.hpp"
#include "kie/task_payload.hpp"
#include "network/text_fill.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::span<const std::uint8_t> data) {
  Digest out{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole file, or Storage with the system's text.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& file) {
#ifdef _WIN32
  std::FILE* f = _wfopen(file.c_str(), L"rb");
#else
  std::FILE* f = std::fopen(file.c_str(), "rb");
#endif
  if (f == nullptr) return fail(app_error_from_io_error(std::error_code(errno, std::generic_category())));
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < chunk.size()) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int saved = errno;
  std::fclose(f);
  if (failed) return fail(app_error_from_io_error(std::error_code(saved != 0 ? saved : EIO, std::generic_category())));
  return bytes;
}

// The task request for one set of uploads.
Result<nlohmann::json> build_task_request(const GenerationJob& job, const ReferenceUploads& uploads) {
  std::vector<std::string> links;
  links.reserve(uploads.references.size());
  for (const auto& ref : uploads.references) links.push_back(ref.url);
  const std::string prompt = build_generation_prompt(job.workflow_id, job.bound_model, job.params_snapshot,
                                                     job.aspect_ratio, uploads.persona_included, uploads.logo_labels);
  return build_create_task_payload(job.bound_model, prompt, links, job.aspect_ratio, job.resolution);
}

}  // namespace

// ---- Pure helpers -----------------------------------------------------------

std::string upload_cache_key(std::string_view api_key, std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kPrefix = "kie-upload-v2:";
  const Digest key_digest = sha256(as_bytes(trim_view(api_key)));
  const Digest image_digest = sha256(bytes);
  std::vector<std::uint8_t> message;
  message.reserve(kPrefix.size() + 1 + 2 * key_digest.size());
  message.insert(message.end(), kPrefix.begin(), kPrefix.end());
  message.insert(message.end(), key_digest.begin(), key_digest.end());
  message.push_back(':');
  message.insert(message.end(), image_digest.begin(), image_digest.end());
  return hex_lower(sha256(message));
}

std::string upload_file_name(std::span<const std::uint8_t> bytes, std::string_view ext) {
  const Digest digest = sha256(bytes);
  return "vt_" + hex_lower(std::span<const unsigned char>(digest.data(), 8)) + "." + std::string(ext);
}

std::string_view upload_mime_type(std::string_view ext) {
  if (ext == "jpg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return "image/png";
}

// ---- Orchestrator -----------------------------------------------------------

void GenerationOrchestrator::fail_job(std::string_view job_id, std::int64_t attempt_seq, std::string_view code,
                                      std::string_view message, std::optional<std::string_view> task_id) {
  auto card = store_->mark_job_failed(job_id, attempt_seq, code, message, task_id);
  if (card) {
    if (card->has_value()) notifier_->card_updated(**card);
    return;
  }
  // The failure could not be written (a full disk, say). The page still learns
  // that the job ended: the card of this attempt, as the store holds it, with
  // the failure on top. The user's retry writes the failure first; a restart
  // before that marks the job as start-up marks every job it finds unfinished.
  unrecorded_failures_.put(job_id, UnrecordedFailure{attempt_seq, std::string(code), std::string(message),
                                                     task_id ? std::optional<std::string>(*task_id) : std::nullopt});
  auto stored = store_->get_result_card_for_attempt(job_id, attempt_seq);
  if (!stored || !stored->has_value()) return;
  ResultCard shown = std::move(**stored);
  shown.status = std::string(kJobFailed);
  shown.error_code = std::string(code);
  shown.error_message = std::string(message);
  if (task_id) shown.task_id = std::string(*task_id);
  shown.revision += 1;
  shown.updated_at = unix_now_secs();
  notifier_->card_updated(shown);
}

void GenerationOrchestrator::fail_job_after_task(std::string_view job_id, std::int64_t attempt_seq,
                                                 const AppError& error, std::string_view suffix) {
  if (error.kind != AppErrorKind::Storage) {
    fail_job_with(job_id, attempt_seq, error);
    return;
  }
  fail_job(job_id, attempt_seq, app_error_code(error.kind), display_app_error(error) + std::string(suffix));
}

void GenerationOrchestrator::fail_job_with(std::string_view job_id, std::int64_t attempt_seq, const AppError& error) {
  fail_job(job_id, attempt_seq, app_error_code(error.kind), display_app_error(error));
}

Result<PreparedUpload> GenerationOrchestrator::prepare_upload_file(std::string_view path) const {
  auto bytes = read_upload_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto image = validate_image_bytes(std::span<const std::uint8_t>(*bytes));
  if (!image) return fail(std::move(image.error()));
  PreparedUpload prepared;
  prepared.file_name = upload_file_name(*bytes, image->ext);
  prepared.mime = std::string(upload_mime_type(image->ext));
  prepared.bytes = std::move(*bytes);
  return prepared;
}

Result<std::vector<std::uint8_t>> GenerationOrchestrator::read_upload_file(std::string_view path) const {
  auto file = store_->resolve_asset_path(path, asset_root_);
  if (!file) return fail(std::move(file.error()));
  return read_whole_file(*file);
}

Result<PreparedUpload> GenerationOrchestrator::check_upload_file(std::vector<std::uint8_t> bytes,
                                                                 std::string_view cache_key) {
  std::optional<Result<std::string>> ext = checked_references_.find(cache_key);
  if (!ext) {
    auto image = validate_image_bytes(std::span<const std::uint8_t>(bytes));
    ext = image ? Result<std::string>(image->ext) : fail(std::move(image.error()));
    checked_references_.remember(std::string(cache_key), *ext);
  }
  if (!*ext) return fail(std::move(ext->error()));
  PreparedUpload prepared;
  prepared.file_name = upload_file_name(bytes, **ext);
  prepared.mime = std::string(upload_mime_type(**ext));
  prepared.bytes = std::move(bytes);
  return prepared;
}

Task<Result<ReferenceUploads>> GenerationOrchestrator::upload_references(GenerationJob job, std::string api_key,
                                                                         std::optional<ExpiredLinks> expired_links) {
  ReferenceUploads uploads;
  std::vector<std::string> paths{job.params_snapshot.ref_image_source};
  const auto& persona = job.params_snapshot.persona_image_path;
  if (job.requires_persona && persona && !trim_view(*persona).empty()) {
    paths.push_back(*persona);
    uploads.persona_included = true;
  }
  const std::size_t preceding = paths.size();
  const auto logos = select_reference_logos(job.params_snapshot, job.bound_model, preceding);
  for (std::size_t i = 0; i < logos.size(); ++i) {
    paths.push_back(logos[i].path);
    uploads.logo_labels.push_back(LogoLabel{logos[i].name, preceding + i + 1});
  }

  for (const std::string& path : paths) {
    std::optional<std::string> expired_link;
    if (expired_links) {
      if (auto it = expired_links->find(path); it != expired_links->end()) expired_link = it->second;
    }
    // Reading and digesting the file is blocking work. The image check waits
    // for a cache miss: a content that is uploaded already is not decoded.
    struct Read {
      Result<std::vector<std::uint8_t>> bytes;
      std::string cache_key;
    };
    auto read = [this, &path, &api_key]() {
      Read out{read_upload_file(path), {}};
      if (out.bytes) out.cache_key = upload_cache_key(api_key, *out.bytes);
      return out;
    };
    Read file = co_await runtime_->run_blocking(std::move(read));
    if (!file.bytes) co_return fail(std::move(file.bytes.error()));

    // From the cache lookup to the cache write, one image under one key is
    // handled by one job at a time: the others then find its link.
    auto mutex = upload_lock(file.cache_key);
    AsyncMutexGuard guard = co_await mutex->lock();
    const std::int64_t now = unix_now_secs();
    if (expired_link) {
      if (auto dropped = drop_upload_link(file.cache_key, *expired_link); !dropped) {
        co_return fail(std::move(dropped.error()));
      }
    }
    auto cached = cached_upload_link(file.cache_key, now);
    if (!cached) co_return fail(std::move(cached.error()));
    std::string link;
    if (cached->has_value()) {
      link = std::move(**cached);
    } else {
      auto check = [this, &file]() { return check_upload_file(std::move(*file.bytes), file.cache_key); };
      Result<PreparedUpload> prepared = co_await runtime_->run_blocking(std::move(check));
      if (!prepared) co_return fail(std::move(prepared.error()));
      auto settings = store_->load_app_settings();
      if (!settings) co_return fail(std::move(settings.error()));
      const NetworkSettings network = network_settings_of(*settings);
      auto upload = gateway_->upload_reference_image(api_key, prepared->file_name, prepared->mime,
                                                     std::move(prepared->bytes), network);
      auto uploaded = co_await std::move(upload);
      if (!uploaded) co_return fail(std::move(uploaded.error()));
      record_upload_link(file.cache_key, *uploaded, now + kUploadLinkLifetimeSecs);
      link = std::move(*uploaded);
    }
    guard.unlock();
    uploads.references.push_back(UploadedReference{path, std::move(file.cache_key), std::move(link)});
  }
  co_return uploads;
}

Task<void> GenerationOrchestrator::run_job(GenerationJob job, std::string api_key) {
  const std::string& job_id = job.id;
  const std::int64_t attempt = job.attempt_seq;

  // Claim the attempt first: a stale or orphaned run stops before it uploads
  // or pays for anything.
  auto uploading = store_->update_job_status(job_id, attempt, kJobUploading, std::nullopt);
  if (!uploading) {
    fail_job_with(job_id, attempt, uploading.error());
    co_return;
  }
  if (!uploading->has_value()) co_return;
  notifier_->card_updated(**uploading);

  auto uploads = co_await upload_references(job, api_key, std::nullopt);
  if (!uploads) {
    fail_job_with(job_id, attempt, uploads.error());
    co_return;
  }
  auto payload = build_task_request(job, *uploads);
  if (!payload) {
    fail_job_with(job_id, attempt, payload.error());
    co_return;
  }
  auto settings = store_->load_app_settings();
  if (!settings) {
    fail_job_with(job_id, attempt, settings.error());
    co_return;
  }
  const NetworkSettings network = network_settings_of(*settings);

  // From here on the service may take (and charge) the task even if this
  // process ends before its answer is read: the ledger records it first, on
  // the disk, so that start-up does not tell the user that nothing was paid.
  // Without that record, nothing is sent.
  auto requested = store_->mark_task_requested(job_id, attempt);
  if (!requested) {
    fail_job_with(job_id, attempt, requested.error());
    co_return;
  }
  if (!*requested) co_return;  // overtaken by another attempt

  auto create = gateway_->create_kie_task(api_key, *payload, network);
  auto created = co_await std::move(create);
  if (!created && created.error().is_retryable()) {
    // The service refused an uploaded link as expired: upload every image of
    // the job again (dropping only cache rows that still hold the refused
    // links) and ask once more.
    ExpiredLinks expired;
    for (const auto& ref : uploads->references) expired.insert_or_assign(ref.path, ref.url);
    auto again = co_await upload_references(job, api_key, std::move(expired));
    if (!again) {
      fail_job_with(job_id, attempt, again.error());
      co_return;
    }
    payload = build_task_request(job, *again);
    if (!payload) {
      fail_job_with(job_id, attempt, payload.error());
      co_return;
    }
    auto create_again = gateway_->create_kie_task(api_key, *payload, network);
    created = co_await std::move(create_again);
    if (!created && created.error().is_retryable()) {
      fail_job_with(job_id, attempt, AppError::network(fill(kExpiredLinkMessage, created.error().text)));
      co_return;
    }
  }
  if (!created) {
    fail_job_with(job_id, attempt, created.error().app);
    co_return;
  }
  const std::string task_id = std::move(*created);

  auto generating = store_->update_job_status(job_id, attempt, kJobGenerating, task_id);
  if (!generating) {
    // The task exists: the failure carries its id, and the retry polls it.
    fail_job(job_id, attempt, app_error_code(AppErrorKind::Storage),
             fill(kTaskIdWriteFailedMessage, task_id, display_app_error(generating.error())) +
                 std::string(kFreeRetryOfTaskSuffix),
             task_id);
    co_return;
  }
  if (generating->has_value()) notifier_->card_updated(**generating);

  co_await poll_and_store(job_id, task_id, std::move(api_key), attempt);
}

}  // namespace vantoro
