#pragma once
// The fake Kie service for a harness run: the flags that send the service's
// hosts to it and trust its certificate authority.
#include <memory>
#include <string>
#include <vector>

#include "fake_kie.hpp"

namespace vantoro::e2e {

struct FakeService {
  explicit FakeService(fake_kie::FakeKieOptions options = {}) : server(fake_kie::FakeKieServer::start(options)) {}

  // --ca-file and one --connect-to per host, and a short poll interval.
  std::vector<std::string> flags() const {
    std::vector<std::string> out = {"--ca-file", server->ca_file().string(), "--poll-ms", "20"};
    for (const auto& entry : server->connect_to()) {
      out.push_back("--connect-to");
      out.push_back(entry);
    }
    return out;
  }

  std::unique_ptr<fake_kie::FakeKieServer> server;
};

// A loopback port with nothing listening on it.
int closed_loopback_port();

// `a` followed by `b`.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace vantoro::e2e
