#pragma once
// The one answer of one command call. The transport that delivered the call
// (the desktop shell's bridge, the headless harness) supplies the sink; the
// dispatcher answers through it exactly once, from whichever thread finishes
// the command. Later answers are dropped.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vantoro {

class CommandReply {
 public:
  // `ok` true: `json` is the result as JSON text ("null" for none). False: the
  // error value as JSON text: an ErrorPayload object or a JSON string.
  using Sink = std::function<void(bool ok, std::string json)>;

  CommandReply() = default;
  explicit CommandReply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(std::string result_json) const { send(true, std::move(result_json)); }
  void reject(std::string error_json) const { send(false, std::move(error_json)); }
  bool answered() const { return state_ && state_->answered.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void send(bool ok, std::string json) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(json));
  }
  std::shared_ptr<State> state_;
};

}  // namespace vantoro
