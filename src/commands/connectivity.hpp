#pragma once
// The connectivity test: one unauthenticated GET of the credit path on the
// service's API host with the proxy choice under test, answered by the status
// line alone.
#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "model/settings.hpp"
#include "network/http_client.hpp"
#include "network/network_records.hpp"

namespace vantoro {

// Whole-request time-out of the probe, in seconds.
inline constexpr std::uint32_t kProbeTimeoutSeconds = 10;

// "Kie.ai 官方接口连通正常（耗时 {} ms）"
std::string probe_reachable_detail(std::uint64_t latency_ms);
// "无法连接 {host}：{error}（如在国内网络受阻，请开启系统代理或指定本地代理端口）"
std::string probe_unreachable_detail(std::string_view host, std::string_view error_text);

// Sends the probe with `client`. Never fails: no answer is `reachable` false
// with the client's error text in the detail.
asio::awaitable<NetworkProbeResult> send_connectivity_probe(HttpClient client);

}  // namespace vantoro
