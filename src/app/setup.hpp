#pragma once
// Start-up of the back end, shared by the desktop application and the
// headless harness: `setup_app` opens the store, the vault and the
// orchestrator, registers AppState, marks the jobs that the last exit cut off
// and, only when that succeeded, resumes the retryable ones.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace vantoro {

struct AppState;
class SecretVault;
class KieGateway;
class GenerationNotifier;
class DesktopActions;

// The poll interval of every job: 2.5 s.
inline constexpr std::chrono::steady_clock::duration kPollInterval =
    std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000);

// The fatal messages of start-up; the text written is "{message}: {error}".
inline constexpr std::string_view kFatalAppDataDir = "failed to resolve app_data_dir";
inline constexpr std::string_view kFatalWorkspace = "failed to open workspace db";
inline constexpr std::string_view kFatalVault = "failed to initialize secure OS KeyringVault";
inline constexpr std::string_view kFatalOrchestrator = "failed to init GenerationOrchestrator";

// "{message}: {error described}".
std::string fatal_startup_text(std::string_view message, const AppError& error);

using PathSource = std::function<Result<std::filesystem::path>()>;
using VaultFactory = std::function<Result<std::shared_ptr<SecretVault>>(const std::filesystem::path& app_data_dir)>;

// What the host program supplies. Empty members take the production choice.
struct SetupEnvironment {
  // The application data folder (required).
  PathSource app_data_dir;
  // The folder of the installed program's resources; empty: none.
  PathSource resource_dir;
  // Default: the OS credential store (KeyringVault).
  VaultFactory open_vault;
  // Default: HttpKieGateway.
  std::shared_ptr<KieGateway> gateway;
  // Required: where the two generation events go.
  std::shared_ptr<GenerationNotifier> notifier;
  // Default: the base DesktopActions (every desktop action unavailable).
  std::shared_ptr<DesktopActions> desktop;
  std::chrono::steady_clock::duration poll_interval = kPollInterval;
  // Registers the state with the host; false when one was registered before
  // (the earlier one stays). Empty: nothing to register with.
  std::function<bool(const std::shared_ptr<AppState>&)> register_state;
};

// The folder that holds "builtin": the resource folder when an entry named
// "builtin" exists in it; else "public" below the working folder when
// "public/builtin" exists there; else the working folder joined with
// "../public", untested. A working folder that cannot be found is ".".
std::filesystem::path resolve_builtin_asset_root(const PathSource& resource_dir);

// Steps 1 to 10 of start-up. A failure of the data folder, the store, the
// vault or the orchestrator answers the fatal text; recovery and resumption
// failures are dropped.
std::expected<std::shared_ptr<AppState>, std::string> setup_app(SetupEnvironment env);

// Flushes the standard streams and ends the process at once with `code`,
// without running static destructors: job tasks may still be running on
// other threads, and the next start repairs their jobs.
[[noreturn]] void exit_process_now(int code);

}  // namespace vantoro
