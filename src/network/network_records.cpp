/*
 * Builds the JSON text of the two records by appending fixed keys and written values to the
 * caller's string. What the string already holds stays, so a record can be nested in a larger
 * document; the serialize functions begin with an empty one.
 */
#include "network/network_records.hpp"

#include "model/json_writer.hpp"

namespace vantoro {

void write_json(std::string& out, const CreditBalance& balance) {
  out += "{\"credits\":";
  write_json_double(out, balance.credits);
  out.push_back('}');
}

void write_json(std::string& out, const NetworkProbeResult& result) {
  out += "{\"reachable\":";
  write_json(out, result.reachable);
  out += ",\"latencyMs\":";
  write_json(out, result.latency_ms);
  out += ",\"statusCode\":";
  // Tests presence, not the number: a stored 0 is written as 0.
  if (result.status_code) {
    write_json(out, static_cast<std::uint32_t>(*result.status_code));
  } else {
    write_json_null(out);
  }
  out += ",\"detail\":";
  write_json_string(out, result.detail);
  out.push_back('}');
}

std::string serialize_credit_balance(const CreditBalance& balance) {
  std::string out;
  write_json(out, balance);
  return out;
}

std::string serialize_network_probe_result(const NetworkProbeResult& result) {
  std::string out;
  write_json(out, result);
  return out;
}

}  // namespace vantoro
