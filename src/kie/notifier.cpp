/*
 * Records both kinds of event in one list under one mutex, so their relative order is kept, and
 * wakes the waiters after each append. Readers get copies, which later events or a clear do not
 * change.
 */
#include "kie/notifier.hpp"

namespace vantoro {

void RecordingNotifier::card_updated(const ResultCard& card) {
  {
    std::lock_guard lock(mutex_);
    events_.emplace_back(card);
  }
  // Notifies after the lock is released, so a woken waiter need not block on it.
  changed_.notify_all();
}

void RecordingNotifier::history_cover_added(const HistoryCoverAddedPayload& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.emplace_back(payload);
  }
  changed_.notify_all();
}

std::vector<RecordingNotifier::Event> RecordingNotifier::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ResultCard> RecordingNotifier::cards() const {
  std::lock_guard lock(mutex_);
  std::vector<ResultCard> out;
  for (const Event& e : events_)
    if (const auto* card = std::get_if<ResultCard>(&e)) out.push_back(*card);
  return out;
}

std::vector<HistoryCoverAddedPayload> RecordingNotifier::covers() const {
  std::lock_guard lock(mutex_);
  std::vector<HistoryCoverAddedPayload> out;
  for (const Event& e : events_)
    if (const auto* cover = std::get_if<HistoryCoverAddedPayload>(&e)) out.push_back(*cover);
  return out;
}

void RecordingNotifier::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool RecordingNotifier::wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                                   std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so events already recorded count, and once more
  // at the timeout, whose answer is returned.
  return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

}  // namespace vantoro
