// The result download through the gateway against a bare libcurl transfer of
// the same bytes (plus the same image check), both over TLS to the fake
// service on loopback; and the memory a download of an oversize answer takes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>

#include "fake_kie.hpp"
#include "kie/gateway.hpp"
#include "model/settings.hpp"
#include "network/http_client.hpp"
#include "network/test_hooks.hpp"
#include "workspace/files/image_check.hpp"

namespace {

using namespace vantoro;

constexpr std::size_t kImageBytes = 20 * 1024 * 1024;
const char* kUrl = "https://tempfile.aiquickdraw.com/img/big.png";

struct Fixture {
  Fixture() {
    // A fixed threshold: large buffers are mapped and returned on release, so
    // each measurement starts from the same resident size.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    server = fake_kie::FakeKieServer::start();
    server->put_file("/img/big.png", fake_kie::make_png(64, 64, kImageBytes), "image/png");
    fake_kie::FakeResponse over = fake_kie::FakeResponse::bytes(fake_kie::make_png(64, 64), "image/png");
    over.padded_size = std::size_t{200} * 1024 * 1024;
    server->set_fixed("/img/oversize.png", over);
    test_hooks::set_transport_hooks({server->connect_to(), server->ca_file().string(), 1.0});
  }
  std::unique_ptr<fake_kie::FakeKieServer> server;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new peak-memory measurement (Linux: clear_refs 5 resets VmHWM).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak memory above the resident size at the start of the download of a
// 200 MiB answer, which the gateway stops at the 25 MiB cap.
void BM_OversizeDownloadPeakMemory(benchmark::State& state) {
  fixture();
  HttpKieGateway gateway;
  reset_peak_rss();
  const long before = status_kib("VmRSS");
  for (auto _ : state) {
    auto result = run_on_own_loop(gateway.download_result_image("https://tempfile.aiquickdraw.com/img/oversize.png",
                                                                NetworkSettings{ProxyMode::Direct, ""}));
    if (result.has_value() || result.error().app.kind != AppErrorKind::Validation) state.SkipWithError("cap not hit");
  }
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
}
BENCHMARK(BM_OversizeDownloadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GatewayDownload(benchmark::State& state) {
  fixture();
  HttpKieGateway gateway;
  for (auto _ : state) {
    auto bytes = run_on_own_loop(gateway.download_result_image(kUrl, NetworkSettings{ProxyMode::Direct, ""}));
    if (!bytes || bytes->size() != kImageBytes) state.SkipWithError("download failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_GatewayDownload)->Unit(benchmark::kMillisecond);

size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_BareCurlDownload(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string ca = f.server->ca_file().string();
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_slist* connect_to = nullptr;
    for (const auto& e : f.server->connect_to()) connect_to = curl_slist_append(connect_to, e.c_str());
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, kUrl);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK || body.size() != kImageBytes) state.SkipWithError("transfer failed");
    if (!validate_image_bytes(std::string_view(body))) state.SkipWithError("image check failed");
    curl_slist_free_all(connect_to);
    curl_easy_cleanup(h);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_BareCurlDownload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
