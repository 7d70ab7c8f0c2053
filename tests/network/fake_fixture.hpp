#pragma once
// The fake service with the production client pointed at it through the
// test-only transport hooks.
#include <gtest/gtest.h>

#include <memory>

#include "fake_kie.hpp"
#include "kie/gateway.hpp"
#include "model/settings.hpp"
#include "network/test_hooks.hpp"

namespace vantoro {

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
  HttpKieGateway gateway_;
  const NetworkSettings direct_{ProxyMode::Direct, ""};
};

}  // namespace vantoro
