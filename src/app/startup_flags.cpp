/*
 * Collects hook flags one call at a time into a struct the caller owns, then hands the network
 * ones to the transport. Parsing must finish before applying, which reads the struct once. Without
 * VANTORO_TEST_HOOKS, both steps do nothing.
 */
#include "app/startup_flags.hpp"

#include <charconv>
#include <string_view>

#ifdef VANTORO_TEST_HOOKS
#include "network/test_hooks.hpp"
#endif

namespace vantoro {

std::expected<bool, std::string> take_test_hook_flag(int argc, char** argv, int& i, TestHookFlags& flags) {
#ifdef VANTORO_TEST_HOOKS
  const std::string_view arg = argv[i];
  if (arg == "--report-ready") {
    flags.report_ready = true;
    return true;
  }
  if (arg == "--report-shown") {
    flags.report_shown = true;
    return true;
  }
  if (arg != "--connect-to" && arg != "--ca-file" && arg != "--poll-ms" && arg != "--startup-delay-ms") return false;
  if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
  // Leaves `i` on the value, so the caller's own loop increment moves past it.
  const std::string_view value = argv[++i];
  if (arg == "--connect-to") {
    flags.connect_to.emplace_back(value);
  } else if (arg == "--ca-file") {
    flags.ca_file = std::string(value);
  } else {
    long long ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // The end check refuses trailing text: "250ms" stops at "m" and fails, while "250" passes.
    // Overflow sets `ec`.
    if (ec != std::errc() || end != value.data() + value.size() || ms <= 0) {
      return std::unexpected(std::string(arg) + " needs a positive number of milliseconds");
    }
    (arg == "--poll-ms" ? flags.poll_interval : flags.startup_delay) = std::chrono::milliseconds(ms);
  }
  return true;
#else
  (void)argc, (void)argv, (void)i, (void)flags;
  return false;
#endif
}

void apply_test_hook_flags(const TestHookFlags& flags) {
#ifdef VANTORO_TEST_HOOKS
  // Timing and report flags alone install no transport hooks.
  if (flags.connect_to.empty() && flags.ca_file.empty()) return;
  test_hooks::TransportHooks hooks;
  hooks.connect_to = flags.connect_to;
  hooks.ca_file = flags.ca_file;
  test_hooks::set_transport_hooks(std::move(hooks));
#else
  (void)flags;
#endif
}

}  // namespace vantoro
