#pragma once
// AppState: the one state registered with the desktop shell (or held by the
// headless harness) and handed to every command handler. Created once by
// `setup_app`, never replaced, alive until the process ends.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace vantoro {

class WorkspaceStore;
class GenerationOrchestrator;
class Runtime;
class DesktopActions;

struct PathHash {
  std::size_t operator()(const std::filesystem::path& p) const noexcept { return std::filesystem::hash_value(p); }
};

// The allow-list of image files that the system dropped onto the window.
// Paths compare component by component. Guarded by `mutex`; `poisoned` is set
// by a holder that failed half-way, after which the set is not trusted.
struct DroppedPathSet {
  std::mutex mutex;
  bool poisoned = false;
  std::unordered_set<std::filesystem::path, PathHash> paths;
};

struct AppState {
  // The store opened at start-up; the orchestrator holds the same object.
  std::shared_ptr<WorkspaceStore> workspace;
  // The generation pipeline: vault, gateway, notifier, catalogs, locks.
  std::shared_ptr<GenerationOrchestrator> orchestrator;
  // Files dropped onto the window by the system; empty at start, not kept.
  DroppedPathSet dropped_paths;
  // The shared asynchronous runtime on which task commands run.
  std::shared_ptr<Runtime> runtime;
  // The desktop actions (dropped-file imports, file dialogs, export,
  // clipboard, drag-out, fullscreen); never null.
  std::shared_ptr<DesktopActions> desktop;
};

}  // namespace vantoro
