#pragma once
// Test-only transport hooks. They exist only in builds with VANTORO_TEST_HOOKS
// (dev and test builds; release builds leave them out), are set only by test
// code and never read from settings. They change where a connection goes and
// which certificate authority is trusted, and can shorten every time-out; the
// allow-list, the host names in the URLs and TLS verification stay exactly as
// in production.
#ifdef VANTORO_TEST_HOOKS
#include <optional>
#include <string>
#include <vector>

namespace vantoro::test_hooks {

struct TransportHooks {
  // libcurl connect-to entries, applied on every hop of a request:
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", e.g. "api.kie.ai:443:127.0.0.1:40123".
  std::vector<std::string> connect_to;
  // A PEM file of certificate authorities to trust (the test CA).
  std::string ca_file;
  // Every whole-request and connect time-out is multiplied by this.
  double timeout_scale = 1.0;
};

// Process-wide; safe to call from any thread.
void set_transport_hooks(TransportHooks hooks);
void clear_transport_hooks();
std::optional<TransportHooks> transport_hooks();

// Sets the hooks for its lifetime.
class ScopedTransportHooks {
 public:
  explicit ScopedTransportHooks(TransportHooks hooks) { set_transport_hooks(std::move(hooks)); }
  ~ScopedTransportHooks() { clear_transport_hooks(); }
  ScopedTransportHooks(const ScopedTransportHooks&) = delete;
  ScopedTransportHooks& operator=(const ScopedTransportHooks&) = delete;
};

}  // namespace vantoro::test_hooks
#endif
