#pragma once
// Progress of generation jobs reaches the page only through a notifier: a
// result card changed, a finished cover entered the history library. Neither
// call reports a failure to the pipeline.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

#include "model/canvas.hpp"
#include "model/payloads.hpp"

namespace vantoro {

class GenerationNotifier {
 public:
  virtual ~GenerationNotifier() = default;
  virtual void card_updated(const ResultCard& card) = 0;
  virtual void history_cover_added(const HistoryCoverAddedPayload& payload) = 0;
};

// Keeps every event in arrival order, for tests and the headless harness;
// callers can wait until the events satisfy a condition.
class RecordingNotifier final : public GenerationNotifier {
 public:
  using Event = std::variant<ResultCard, HistoryCoverAddedPayload>;

  void card_updated(const ResultCard& card) override;
  void history_cover_added(const HistoryCoverAddedPayload& payload) override;

  std::vector<Event> events() const;
  std::vector<ResultCard> cards() const;
  std::vector<HistoryCoverAddedPayload> covers() const;
  void clear();

  // Waits until `done(events)` holds or `limit` passes; answers whether it
  // holds. `done` runs under the notifier's lock and must not call it.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace vantoro
