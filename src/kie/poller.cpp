// The poller of one paid task: polling with back-off, the download with a few
// retries, the cover in the managed covers folder, the auto-export copy, the
// history cover and the two events. Network trouble and a task that never
// finishes leave the job "NETWORK_RETRYABLE": its task can be polled again
// later without a new charge.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <cerrno>
#include <cstdio>

#include "kie/orchestrator.hpp"
#include "kie/run_records.hpp"
#include "network/text_fill.hpp"
#include "support/ids.hpp"
#include "support/text.hpp"
#include "workspace/files/image_check.hpp"
#include "workspace/files/managed_files.hpp"
#include "workspace/ledger/ledger.hpp"

namespace vantoro {

namespace {

std::error_code last_errno() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

// Creates `file` for writing; fails with EEXIST when something is there.
std::expected<std::FILE*, std::error_code> create_new_file(const std::filesystem::path& file) {
  errno = 0;
#ifdef _WIN32
  std::FILE* f = _wfopen(file.c_str(), L"wbx");
#else
  std::FILE* f = std::fopen(file.c_str(), "wbx");
#endif
  if (f == nullptr) return std::unexpected(last_errno());
  return f;
}

// `name` as one component of a path: NUL and the separators become "_".
std::string single_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
#ifdef _WIN32
    if (c == '\\') c = '_';
#endif
    if (c == '\0' || c == '/') c = '_';
  }
  return out;
}

// What the poller writes to disk once the image is here.
struct StoredCover {
  std::string local_path;                  // the cover's full path as text
  std::string ext;                         // as the image check reported it
  std::optional<AppError> invalid;         // the image check refused the bytes
  std::optional<std::string> write_error;  // the file system's text
};

}  // namespace

std::string export_warning_text(const std::error_code& error) {
  return std::string(kExportWarningPrefix) + error.message();
}

std::expected<std::filesystem::path, std::error_code> write_unique_file(const std::filesystem::path& folder,
                                                                        std::string_view requested_name,
                                                                        std::string_view requested_extension,
                                                                        std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);

  // The names tried are exactly the names opened: a character that the file
  // system would take as the end of the name or as a separator is replaced,
  // so the check that a name is free applies to the file that is written.
  const std::string file_name = single_file_name(requested_name);
  const std::string extension = single_file_name(requested_extension);
  std::string dotted_ext;
  dotted_ext.reserve(extension.size() + 1);
  dotted_ext.push_back('.');
  dotted_ext.append(extension);
  const std::string_view stem = std::string_view(file_name).ends_with(dotted_ext)
                                    ? std::string_view(file_name).substr(0, file_name.size() - dotted_ext.size())
                                    : std::string_view(file_name);
  constexpr int kTries = 11;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string name;
    if (attempt == 0) {
      name = std::string(file_name);
    } else {
      const std::string hex = uuid_v4_hex();
      name = std::string(stem) + "_" + (attempt < kTries - 1 ? hex.substr(0, 6) : hex) + dotted_ext;
    }
    const std::filesystem::path target = folder / path_from_stored_text(name);
    auto opened = create_new_file(target);
    if (!opened) {
      if (opened.error() == std::errc::file_exists && attempt < kTries - 1) continue;
      return std::unexpected(opened.error());
    }
    std::FILE* f = *opened;
    const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::error_code write_error;
    if (written != bytes.size()) write_error = last_errno();
    errno = 0;
    if (std::fclose(f) != 0 && !write_error) write_error = last_errno();
    if (write_error) return std::unexpected(write_error);
    return target;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

Task<void> GenerationOrchestrator::poll_and_store(std::string job_id, std::string task_id, std::string api_key,
                                                  std::int64_t attempt_seq) {
  // One poller per job and attempt; the pair leaves the set when this ends.
  auto claim = in_flight_jobs_.claim(job_id, attempt_seq);
  if (!claim) co_return;

  std::uint32_t cycles = 0;
  std::uint32_t transient = 0;
  AppSettings settings;
  std::optional<std::string> result_url;
  while (!result_url && cycles < max_polls()) {
    ++cycles;
    co_await sleep_for(poll_interval_);
    auto loaded = store_->load_app_settings();
    if (!loaded) {
      fail_job_after_task(job_id, attempt_seq, loaded.error(), kFreeRetryOfTaskSuffix);
      co_return;
    }
    settings = std::move(*loaded);
    const NetworkSettings network = network_settings_of(settings);
    auto poll = gateway_->poll_kie_task(api_key, task_id, network);
    auto outcome = co_await std::move(poll);
    if (outcome) {
      switch (outcome->kind) {
        case TaskPollOutcome::Kind::Pending:
          transient = 0;
          break;
        case TaskPollOutcome::Kind::Succeeded:
          result_url = std::move(outcome->result_url);
          break;
        case TaskPollOutcome::Kind::Failed:
          fail_job(job_id, attempt_seq, outcome->fail_code, outcome->fail_message);
          co_return;
      }
      continue;
    }
    if (!outcome.error().is_retryable()) {
      fail_job_with(job_id, attempt_seq, outcome.error().app);
      co_return;
    }
    ++transient;
    if (transient >= kMaxTransientPollFailures) {
      fail_job(job_id, attempt_seq, kErrorNetworkRetryable, fill(kPollInterruptedMessage, outcome.error().text));
      co_return;
    }
    co_await sleep_for(poll_interval_ * transient);
  }
  if (!result_url) {
    fail_job(job_id, attempt_seq, kErrorNetworkRetryable, kPollTimeoutMessage);
    co_return;
  }

  // The download uses the proxy choice of the last cycle.
  const NetworkSettings network = network_settings_of(settings);
  std::optional<std::vector<std::uint8_t>> image;
  std::string last_download_error;
  for (std::uint32_t attempt = 0; attempt < kDownloadAttempts && !image; ++attempt) {
    auto download = gateway_->download_result_image(*result_url, network);
    auto downloaded = co_await std::move(download);
    if (downloaded) {
      image = std::move(*downloaded);
    } else if (downloaded.error().is_retryable()) {
      last_download_error = std::move(downloaded.error().text);
      co_await sleep_for(poll_interval_ * (attempt + 1));
    } else {
      fail_job_with(job_id, attempt_seq, downloaded.error().app);
      co_return;
    }
  }
  if (!image) {
    fail_job(job_id, attempt_seq, kErrorNetworkRetryable, fill(kDownloadFailedMessage, last_download_error));
    co_return;
  }

  // Check the image and write the cover (blocking work).
  const std::filesystem::path covers = store_->covers_dir();
  auto store_cover = [&image, &covers]() {
    StoredCover out;
    auto checked = validate_image_bytes(std::span<const std::uint8_t>(*image));
    if (!checked) {
      out.invalid = std::move(checked.error());
      return out;
    }
    out.ext = checked->ext;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(covers, ec);
    if (ec) folder = covers;
    const std::filesystem::path file = folder / new_cover_file_name(out.ext);
    if (auto written = write_file_bytes(file, *image); !written) {
      out.write_error = std::move(written.error().message);
    } else {
      out.local_path = stored_path_text(file);
    }
    return out;
  };
  StoredCover cover = co_await runtime_->run_blocking(std::move(store_cover));
  if (cover.invalid) {
    fail_job_with(job_id, attempt_seq, *cover.invalid);
    co_return;
  }
  if (cover.write_error) {
    fail_job(job_id, attempt_seq, app_error_code(AppErrorKind::Storage),
             fill(kCoverWriteFailedMessage, *cover.write_error) + std::string(kFreeRetryOfImageSuffix));
    co_return;
  }

  // Auto-export never fails the job; its failure becomes a warning.
  std::optional<std::string> export_warning;
  const std::string export_dir = trim(settings.auto_export_dir);
  if (settings.auto_export_enabled && !export_dir.empty()) {
    const std::int64_t now = unix_now_secs();
    std::string title(kExportFallbackTitle);
    std::string ratio(kExportFallbackRatio);
    if (auto job = store_->get_generation_job(job_id); job && job->has_value()) {
      title = (*job)->title_snapshot;
      ratio = (*job)->aspect_ratio;
    }
    const std::string name = build_result_file_name(title, ratio, now, cover.ext);
    auto write_export = [&export_dir, &name, &cover, &image]() -> std::optional<std::string> {
      auto written = write_unique_file(path_from_stored_text(export_dir), name, cover.ext, *image);
      if (!written) return export_warning_text(written.error());
      return std::nullopt;
    };
    export_warning = co_await runtime_->run_blocking(std::move(write_export));
  }

  auto completed =
      store_->complete_job(job_id, attempt_seq, cover.local_path,
                           export_warning ? std::optional<std::string_view>(*export_warning) : std::nullopt);
  if (!completed) {
    fail_job_after_task(job_id, attempt_seq, completed.error(), kFreeRetryOfImageSuffix);
    co_return;
  }
  if (!completed->has_value()) co_return;  // another attempt owns the job now
  CompletedJob& done = **completed;
  if (done.card) notifier_->card_updated(*done.card);
  notifier_->history_cover_added(
      HistoryCoverAddedPayload{std::move(done.cover), export_warning, done.card.has_value()});
}

}  // namespace vantoro
