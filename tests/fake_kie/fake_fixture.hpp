#pragma once
// The fake service with the production client pointed at it through the
// test-only transport hooks.
#include <gtest/gtest.h>

#include <memory>

#include "fake_kie.hpp"
#include "kie/gateway.hpp"
#include "model/settings.hpp"
#include "network/http_client.hpp"
#include "network/test_hooks.hpp"

namespace vantoro {

// The production gateway, each call run to its end on an event loop of its
// own on the test's thread.
class BlockingGateway {
 public:
  Result<double> query_kie_credits(std::string_view key, const NetworkSettings& network) {
    return run_on_own_loop(gateway_.query_kie_credits(std::string(key), network));
  }
  Result<std::string> upload_reference_image(std::string_view key, std::string_view file_name, std::string_view mime,
                                             std::vector<std::uint8_t> bytes, const NetworkSettings& network) {
    return run_on_own_loop(gateway_.upload_reference_image(std::string(key), std::string(file_name), std::string(mime),
                                                           std::move(bytes), network));
  }
  GatewayResult<std::string> create_kie_task(std::string_view key, const nlohmann::json& payload,
                                             const NetworkSettings& network) {
    return run_on_own_loop(gateway_.create_kie_task(std::string(key), payload, network));
  }
  GatewayResult<TaskPollOutcome> poll_kie_task(std::string_view key, std::string_view task_id,
                                               const NetworkSettings& network) {
    return run_on_own_loop(gateway_.poll_kie_task(std::string(key), std::string(task_id), network));
  }
  GatewayResult<std::vector<std::uint8_t>> download_result_image(std::string_view url, const NetworkSettings& network) {
    return run_on_own_loop(gateway_.download_result_image(std::string(url), network));
  }

 private:
  HttpKieGateway gateway_;
};

class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = fake_kie::FakeKieServer::start();
    set_timeout_scale(1.0);
  }
  void TearDown() override {
    test_hooks::clear_transport_hooks();
    server_.reset();
  }
  // Shortens every time-out of the clients built from now on.
  void set_timeout_scale(double scale) {
    test_hooks::set_transport_hooks({server_->connect_to(), server_->ca_file().string(), scale});
  }
  // Puts `entries` before the fake's own connect-to entry.
  void add_connect_to_first(std::vector<std::string> entries, double scale = 1.0) {
    for (auto& e : server_->connect_to()) entries.push_back(e);
    test_hooks::set_transport_hooks({entries, server_->ca_file().string(), scale});
  }

  std::unique_ptr<fake_kie::FakeKieServer> server_;
  BlockingGateway gateway_;
  const NetworkSettings direct_{ProxyMode::Direct, ""};
};

}  // namespace vantoro
