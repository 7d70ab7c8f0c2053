// The three proxy modes through a CONNECT proxy on loopback.
// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>

#ifdef VANTORO_HAVE_GIO_TESTS
#include <gio/gio.h>
#endif

#include "connect_proxy.hpp"
#include "fake_fixture.hpp"

namespace vantoro {
namespace {

constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy",
                                           "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

class ProxyModes : public FakeServiceTest {
 protected:
  void SetUp() override {
    FakeServiceTest::SetUp();
    for (const char* name : kProxyVariables) ::unsetenv(name);
    proxy_ = std::make_unique<testing::ConnectProxy>(server_->port());
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) ::unsetenv(name);
    proxy_.reset();
    FakeServiceTest::TearDown();
  }
  void export_proxy() {
    ::setenv("https_proxy", proxy_->address().c_str(), 1);
    ::setenv("HTTPS_PROXY", proxy_->address().c_str(), 1);
  }
  std::unique_ptr<testing::ConnectProxy> proxy_;
};

TEST_F(ProxyModes, ManualSendsEveryRequestThroughItsProxyWhateverNoProxySays) {
  ::setenv("NO_PROXY", "*", 1);
  ::setenv("no_proxy", "*", 1);
  const NetworkSettings manual{ProxyMode::Manual, " " + proxy_->address() + " "};
  const auto credits = gateway_.query_kie_credits("key-1234", manual);
  ASSERT_TRUE(credits.has_value()) << credits.error().message;
  ASSERT_EQ(proxy_->records().size(), 1u);
  EXPECT_EQ(server_->requests_to(fake_kie::kCreditPath).size(), 1u);

  const auto link = gateway_.upload_reference_image("key-1234", "a.png", "image/png", {1, 2, 3}, manual);
  ASSERT_TRUE(link.has_value()) << link.error().message;
  EXPECT_EQ(proxy_->records().size(), 2u);
}

TEST_F(ProxyModes, ManualProxyCredentialsGoToTheProxyOnly) {
  const NetworkSettings manual{ProxyMode::Manual, "http://user:pw@127.0.0.1:" + std::to_string(proxy_->port())};
  ASSERT_TRUE(gateway_.query_kie_credits("key-1234", manual).has_value());
  ASSERT_EQ(proxy_->records().size(), 1u);
  EXPECT_EQ(proxy_->records()[0].proxy_authorization, "Basic dXNlcjpwdw==");
  const auto requests = server_->requests_to(fake_kie::kCreditPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Proxy-Authorization").has_value());
}

TEST_F(ProxyModes, DirectIgnoresTheEnvironment) {
  export_proxy();
  ASSERT_TRUE(
      gateway_.query_kie_credits("key-1234", NetworkSettings{ProxyMode::Direct, "http://ignored:1"}).has_value());
  EXPECT_TRUE(proxy_->records().empty());
}

TEST_F(ProxyModes, SystemHonoursTheEnvironment) {
  export_proxy();
  ASSERT_TRUE(gateway_.query_kie_credits("key-1234", NetworkSettings{ProxyMode::System, "not a proxy"}).has_value());
  EXPECT_EQ(proxy_->records().size(), 1u);
}

#ifdef VANTORO_HAVE_GIO_TESTS
// The desktop's own settings (GNOME's, kept here in GSettings' memory
// backend) apply when the environment names no proxy. GIO reads these
// variables when its proxy resolver is first made, which no earlier step of
// this process has done.
TEST_F(ProxyModes, SystemHonoursTheDesktopSettings) {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  ASSERT_NE(schema, nullptr) << "the GNOME proxy schema (gsettings-desktop-schemas) is not installed";
  g_settings_schema_unref(schema);

  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  GSettings* https = g_settings_new("org.gnome.system.proxy.https");
  g_settings_set_string(https, "host", "127.0.0.1");
  g_settings_set_int(https, "port", proxy_->port());
  g_settings_set_string(settings, "mode", "manual");
  g_settings_sync();

  ASSERT_TRUE(gateway_.query_kie_credits("key-1234", NetworkSettings{ProxyMode::System, ""}).has_value());
  EXPECT_EQ(proxy_->records().size(), 1u);

  // Calls that wait for the desktop together share its answer: each of them
  // goes through the proxy (on a connection of its own, as they run at once).
  {
    HttpKieGateway gateway;
    asio::io_context loop(1);
    std::vector<std::optional<Result<double>>> answers(6);
    for (auto& answer : answers) {
      asio::co_spawn(loop, gateway.query_kie_credits("key-1234", NetworkSettings{ProxyMode::System, ""}),
                     [&answer](std::exception_ptr, Result<double> r) { answer = std::move(r); });
    }
    loop.run();
    for (const auto& answer : answers) EXPECT_TRUE(answer && answer->has_value());
  }
  EXPECT_EQ(proxy_->records().size(), 7u);

  // Direct still ignores them.
  ASSERT_TRUE(gateway_.query_kie_credits("key-1234", NetworkSettings{ProxyMode::Direct, ""}).has_value());
  EXPECT_EQ(proxy_->records().size(), 7u);

  g_object_unref(https);
  g_object_unref(settings);
}
#endif

}  // namespace
}  // namespace vantoro
