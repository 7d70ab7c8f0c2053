/*
 * Runs a small HTTP CONNECT proxy on loopback for tests. One thread accepts clients and gives each
 * its own thread, which reads the request head, records target and credentials, and then relays
 * bytes both ways until either side ends. Whatever target is asked for, the tunnel goes to the one
 * upstream port given at construction. The lock guards the records and the list of tunnel threads,
 * while a stop flag, polled about every 100 ms, ends the loops.
 */
#include "connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantoro::testing {
namespace {

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy(std::uint16_t upstream_port) : upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("connect proxy: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> tunnels;
  {
    // The threads are joined outside the lock because serve takes it to store its record. The
    // acceptor has already ended, so no tunnel can be added after the swap.
    std::lock_guard lock(mu_);
    tunnels.swap(tunnels_);
  }
  for (auto& t : tunnels) t.join();
}

std::vector<ConnectRecord> ConnectProxy::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd pfd{listener_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd pfd{client, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = head.find("\r\n\r\n");
  if (end == std::string::npos || !head.starts_with("CONNECT ")) {
    static constexpr char kBad[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    send_all(client, kBad, sizeof kBad - 1);
    ::close(client);
    return;
  }
  ConnectRecord record;
  // 8 is the length of "CONNECT ", so "CONNECT api.kie.ai:443 HTTP/1.1" yields "api.kie.ai:443".
  const auto target_end = head.find(' ', 8);
  record.target = head.substr(8, target_end - 8);
  // After the last header pos becomes end + 2, which stops the loop; a head without headers starts
  // there and skips it.
  for (std::size_t pos = head.find("\r\n") + 2; pos < end;) {
    const auto line_end = head.find("\r\n", pos);
    const std::string line = head.substr(pos, line_end - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name == "proxy-authorization")
        record.proxy_authorization = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    pos = line_end + 2;
  }
  {
    // Stored before any reply, so a client that has seen the 200 or 502 finds its record present.
    std::lock_guard lock(mu_);
    records_.push_back(record);
  }
  const int upstream = connect_loopback(upstream_port_);
  if (upstream < 0) {
    static constexpr char kGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client, kGateway, sizeof kGateway - 1);
    ::close(client);
    return;
  }
  static constexpr char kOk[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  bool open = send_all(client, kOk, sizeof kOk - 1);
  // Bytes read past the blank line already belong to the tunnel and are gone from the socket, so
  // they must be forwarded before relaying starts.
  const std::string rest = head.substr(end + 4);
  if (open && !rest.empty()) open = send_all(upstream, rest.data(), rest.size());
  while (open && !stopping_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2 && open; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // Index 1 - i is the opposite side. End of stream on one side closes both directions.
      if (n <= 0 || !send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n))) open = false;
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace vantoro::testing
