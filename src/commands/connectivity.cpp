// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "commands/connectivity.hpp"

#include <chrono>

#include "kie/kie_config.hpp"
#include "network/url.hpp"

namespace vantoro {

namespace {

constexpr std::string_view kCreditPath = "/api/v1/chat/credit";

// Reads the head only: the body of the answer is never read.
class HeadOnlySink final : public BodySink {
 public:
  bool on_head(const HttpResponseHead&) override { return false; }
  bool on_chunk(std::string_view) override { return false; }
};

}  // namespace

std::string probe_reachable_detail(std::uint64_t latency_ms) {
  return "Kie.ai 官方接口连通正常（耗时 " + std::to_string(latency_ms) + " ms）";
}

std::string probe_unreachable_detail(std::string_view host, std::string_view error_text) {
  std::string out = "无法连接 ";
  out.append(host).append("：").append(error_text).append("（如在国内网络受阻，请开启系统代理或指定本地代理端口）");
  return out;
}

asio::awaitable<NetworkProbeResult> send_connectivity_probe(HttpClient client) {
  NetworkProbeResult result;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  };
  auto url = ParsedUrl::parse("https://" + std::string(kie_config::kApiHost) + std::string(kCreditPath));
  if (!url) {
    result.latency_ms = elapsed_ms();
    result.detail = probe_unreachable_detail(kie_config::kApiHost, url.error());
    co_return result;
  }
  const HttpRequest request(HttpMethod::Get, std::move(*url));
  HeadOnlySink sink;
  auto send = client.async_send(request, sink);
  auto exchange = co_await std::move(send);
  result.latency_ms = elapsed_ms();
  if (exchange) {
    result.reachable = true;
    result.status_code = exchange->head.status;
    result.detail = probe_reachable_detail(result.latency_ms);
  } else {
    result.detail = probe_unreachable_detail(kie_config::kApiHost, exchange.error().text);
  }
  co_return result;
}

}  // namespace vantoro
