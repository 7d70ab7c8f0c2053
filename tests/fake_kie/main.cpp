// The fake Kie service as a program, for end-to-end runs of the application:
//   fake_kie_server [--port N] [--dir DIR] [--api-key KEY] [--threads N] [--until-eof]
// Writes DIR/ca.pem, prints one JSON line {"port":…,"caFile":…,"connectTo":[…]}
// and serves until SIGINT or SIGTERM (with --until-eof also until its
// standard input ends).
// Scripting goes through the control paths under /__fake/ (see README.md).
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "fake_kie.hpp"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  vantoro::fake_kie::FakeKieOptions options;
  bool until_eof = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--dir" && has_value) {
      options.work_dir = argv[++i];
    } else if (arg == "--api-key" && has_value) {
      options.api_key = argv[++i];
    } else if (arg == "--threads" && has_value) {
      options.threads = static_cast<std::size_t>(std::stoul(argv[++i]));
    } else if (arg == "--until-eof") {
      until_eof = true;
    } else {
      std::cerr << "usage: fake_kie_server [--port N] [--dir DIR] [--api-key KEY] [--threads N] [--until-eof]\n";
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    auto server = vantoro::fake_kie::FakeKieServer::start(options);
    nlohmann::json ready = {
        {"port", server->port()}, {"caFile", server->ca_file().string()}, {"connectTo", server->connect_to()}};
    std::cout << ready.dump() << std::endl;
    while (g_stop == 0) {
      pollfd fd{until_eof ? STDIN_FILENO : -1, POLLIN, 0};
      const int n = ::poll(&fd, 1, 200);
      if (until_eof && n > 0) {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "fake_kie_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
