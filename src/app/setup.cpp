#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "commands/app_state.hpp"
#include "commands/desktop_actions.hpp"
#include "commands/handlers.hpp"
#include "kie/gateway.hpp"
#include "kie/notifier.hpp"
#include "kie/orchestrator.hpp"
#include "runtime/runtime.hpp"
#include "vault/keyring_vault.hpp"
#include "workspace/core/store.hpp"

namespace vantoro {

std::string fatal_startup_text(std::string_view message, const AppError& error) {
  std::string out(message);
  out.append(": ").append(debug_format_app_error(error));
  return out;
}

std::filesystem::path resolve_builtin_asset_root(const PathSource& resource_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (resource_dir) {
    if (auto dir = resource_dir()) {
      // Any kind of entry counts; existence is the only test.
      if (fs::symlink_status(*dir / "builtin", ec).type() != fs::file_type::not_found && !ec) return *dir;
    }
  }
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd = ".";
  if (fs::exists(cwd / "public" / "builtin", ec)) return cwd / "public";
  return cwd / ".." / "public";
}

std::expected<std::shared_ptr<AppState>, std::string> setup_app(SetupEnvironment env) {
  // 1. The application data folder.
  if (!env.app_data_dir) return std::unexpected(fatal_startup_text(kFatalAppDataDir, AppError::storage("no source")));
  auto data_dir = env.app_data_dir();
  if (!data_dir) return std::unexpected(fatal_startup_text(kFatalAppDataDir, data_dir.error()));

  // 2. The builtin asset folder.
  const std::filesystem::path asset_root = resolve_builtin_asset_root(env.resource_dir);

  // 3. The workspace store.
  auto store = WorkspaceStore::open(*data_dir, asset_root);
  if (!store) return std::unexpected(fatal_startup_text(kFatalWorkspace, store.error()));

  // 4. The credential vault (it purges a leftover ".vault" folder).
  Result<std::shared_ptr<SecretVault>> vault = fail(AppError::storage("no vault"));
  if (env.open_vault) {
    vault = env.open_vault(*data_dir);
  } else if (auto keyring = KeyringVault::create(*data_dir)) {
    vault = std::shared_ptr<SecretVault>(std::move(*keyring));
  } else {
    vault = fail(std::move(keyring.error()));
  }
  if (!vault) return std::unexpected(fatal_startup_text(kFatalVault, vault.error()));

  // 5. The gateway and the notifier.
  std::shared_ptr<KieGateway> gateway =
      env.gateway ? env.gateway : std::make_shared<HttpKieGateway>(Runtime::shared());

  // 6. The orchestrator.
  auto orchestrator =
      GenerationOrchestrator::create(*store, *vault, gateway, env.notifier, asset_root, env.poll_interval);
  if (!orchestrator) return std::unexpected(fatal_startup_text(kFatalOrchestrator, orchestrator.error()));

  // 7. AppState, registered once.
  auto state = std::make_shared<AppState>();
  state->workspace = *store;
  state->orchestrator = *orchestrator;
  state->runtime = Runtime::shared();
  state->desktop = env.desktop ? env.desktop : std::make_shared<DesktopActions>();
  if (env.register_state) (void)env.register_state(state);

  // 8. Mark the jobs that the last exit cut off; 9. only then resume the
  // retryable ones. 10. Failures of both are dropped.
  if (state->workspace->recover_interrupted_jobs()) resume_retryable_jobs_quietly(*state, false);
  return state;
}

void exit_process_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vantoro
