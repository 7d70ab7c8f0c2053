#pragma once
// The two small records that the key, credit and connectivity commands answer.
#include <cstdint>
#include <optional>
#include <string>

namespace vantoro {

// The service's credit balance. Written as {"credits":…}; a balance that is
// not finite is written as null.
struct CreditBalance {
  double credits = 0.0;
  bool operator==(const CreditBalance&) const = default;
};

// The outcome of the connectivity test. Written with every key, in this
// order: reachable, latencyMs, statusCode (null when no HTTP answer came),
// detail.
struct NetworkProbeResult {
  bool reachable = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::uint16_t> status_code;
  std::string detail;
  bool operator==(const NetworkProbeResult&) const = default;
};

void write_json(std::string& out, const CreditBalance& balance);
void write_json(std::string& out, const NetworkProbeResult& result);

std::string serialize_credit_balance(const CreditBalance& balance);
std::string serialize_network_probe_result(const NetworkProbeResult& result);

}  // namespace vantoro
