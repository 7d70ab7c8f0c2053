#pragma once
// Command-line flags shared by the application and the harness.
//
// Test builds (VANTORO_TEST_HOOKS) accept the fake-service hooks:
//   --connect-to HOST:443:127.0.0.1:PORT   (repeatable) send HOST to PORT
//   --ca-file FILE                         trust this certificate authority
//   --poll-ms N                            poll interval of jobs, in ms
//   --report-ready                         (the application) print
//                                          "ready <CLOCK_MONOTONIC ns>" once the
//                                          first bootstrap_studio is answered
//   --report-shown                         (the application) print the same
//                                          line once the studio is drawn: the
//                                          first bootstrap_studio answered and
//                                          the page showing its top bar and
//                                          canvas cards, painted
//   --startup-delay-ms N                   (the application) hold the back
//                                          end's start-up (store, vault,
//                                          orchestrator) for N ms, as a slow
//                                          disk would, while the page loads
// Release builds know none of them.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantoro {

struct TestHookFlags {
  std::vector<std::string> connect_to;
  std::string ca_file;
  std::optional<std::chrono::milliseconds> poll_interval;
  bool report_ready = false;
  bool report_shown = false;
  std::optional<std::chrono::milliseconds> startup_delay;
};

// Takes a hook flag at argv[i] (and its value), advancing `i` past it.
// Answers false when argv[i] is not a hook flag (always in release builds),
// or an error text for a flag without a usable value.
std::expected<bool, std::string> take_test_hook_flag(int argc, char** argv, int& i, TestHookFlags& flags);

// Installs the transport hooks (test builds; nothing otherwise).
void apply_test_hook_flags(const TestHookFlags& flags);

}  // namespace vantoro
