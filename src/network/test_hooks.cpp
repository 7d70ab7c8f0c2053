/*
 * Keeps one optional set of hooks for the process behind a mutex; setting replaces the whole set,
 * and readers get a copy.
 */
#include "network/test_hooks.hpp"

#ifdef VANTORO_TEST_HOOKS
#include <mutex>

#include "network/http_client.hpp"

namespace vantoro::test_hooks {
namespace {
std::mutex g_mutex;
std::optional<TransportHooks> g_hooks;
}  // namespace

void set_transport_hooks(TransportHooks hooks) {
  std::lock_guard lock(g_mutex);
  g_hooks = std::move(hooks);
}

void clear_transport_hooks() {
  {
    // The inner scope frees the mutex before the idle connections are closed.
    std::lock_guard lock(g_mutex);
    g_hooks.reset();
  }
  // Connections made through the hooks end with them.
  close_idle_connections();
}

std::optional<TransportHooks> transport_hooks() {
  std::lock_guard lock(g_mutex);
  return g_hooks;
}

}  // namespace vantoro::test_hooks
#endif
