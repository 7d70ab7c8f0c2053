// What the store could not write, held in memory, and the upload cache as the
// upload step uses it: a link that the store could not keep is still reused by
// the other jobs of the same dispatch, instead of every job uploading the
// image again.
#include "kie/orchestrator.hpp"

namespace vantoro {

std::optional<std::string> UnstoredUploadLinks::find(std::string_view cache_key, std::int64_t now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(cache_key);
  if (it == entries_.end() || it->second.expires_at <= now) return std::nullopt;
  return it->second.link;
}

void UnstoredUploadLinks::put(std::string_view cache_key, std::string link, std::int64_t expires_at) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(cache_key), Entry{std::move(link), expires_at});
}

void UnstoredUploadLinks::erase(std::string_view cache_key, std::optional<std::string_view> link) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(cache_key);
  if (it != entries_.end() && (!link || it->second.link == *link)) entries_.erase(it);
}

void UnrecordedFailures::put(std::string_view job_id, UnrecordedFailure failure) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(job_id), std::move(failure));
}

std::optional<UnrecordedFailure> UnrecordedFailures::find(std::string_view job_id, std::int64_t attempt_seq) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(job_id);
  if (it == entries_.end() || it->second.attempt_seq != attempt_seq) return std::nullopt;
  return it->second;
}

void UnrecordedFailures::erase(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(job_id); it != entries_.end()) entries_.erase(it);
}

bool UnrecordedFailures::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

Result<std::optional<std::string>> GenerationOrchestrator::cached_upload_link(std::string_view cache_key,
                                                                              std::int64_t now) {
  // A link held here is newer than any row the store has for the key.
  if (auto held = unstored_upload_links_.find(cache_key, now)) return held;
  return store_->get_cached_upload_url(cache_key, now);
}

void GenerationOrchestrator::record_upload_link(std::string_view cache_key, const std::string& link,
                                                std::int64_t expires_at) {
  if (store_->put_cached_upload_url(cache_key, link, expires_at)) {
    unstored_upload_links_.erase(cache_key);
  } else {
    unstored_upload_links_.put(cache_key, link, expires_at);
  }
}

Status GenerationOrchestrator::drop_upload_link(std::string_view cache_key, std::string_view link) {
  unstored_upload_links_.erase(cache_key, link);
  return store_->delete_cached_upload_url(cache_key, link);
}

}  // namespace vantoro
