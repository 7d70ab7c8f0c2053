#pragma once
// The desktop application over the shell: `run` assembles the shell (setup
// hook, command dispatcher), runs its event loop until the window closes and
// ends the process. Also the shell's side of the generation events.
#include "kie/notifier.hpp"
#include "shell/shell.hpp"

namespace vantoro {

// Emits the two generation events to every listener of the page; a failure
// to emit is dropped.
class ShellEventNotifier final : public GenerationNotifier {
 public:
  explicit ShellEventNotifier(shell::App app) : app_(std::move(app)) {}
  void card_updated(const ResultCard& card) override;
  void history_cover_added(const HistoryCoverAddedPayload& payload) override;

 private:
  shell::App app_;
};

// The shell's dispatcher: hands every command of the table to
// `invoke_command` with the registered AppState.
bool dispatch_shell_command(shell::CommandRequest& request);

// The program's entry. Never returns: the process ends when the event loop
// does (exit code 0), or during start-up with the fatal message.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vantoro
