#pragma once
// A small HTTP CONNECT proxy on loopback for the proxy-mode tests. Every
// tunnel it opens goes to one upstream port on 127.0.0.1 (the fake service),
// whatever host the client asked for; it records each CONNECT it received.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantoro::testing {

struct ConnectRecord {
  std::string target;               // "host:port" of the CONNECT line
  std::string proxy_authorization;  // the Proxy-Authorization header, if any
};

class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t upstream_port);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<ConnectRecord> records() const;

 private:
  void accept_loop();
  void serve(int client);

  std::uint16_t upstream_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<ConnectRecord> records_;
  std::vector<std::thread> tunnels_;
};

}  // namespace vantoro::testing
