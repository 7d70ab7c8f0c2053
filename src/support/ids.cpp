/*
 * Makes ids from sixteen random bytes written as hex, optionally behind a prefix, and reads the
 * clock in whole seconds.
 */
#include "support/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

namespace vantoro {

namespace {
void fill_random(unsigned char* buf, std::size_t len) {
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues from got; a call
  // interrupted by a signal is repeated.
  while (got < len) {
    ssize_t n = getrandom(buf + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Fall back to the C++ random device, which is also backed by the OS.
      std::random_device rd;
      // Fills only the remainder, keeping bytes already received.
      for (; got < len; ++got) buf[got] = static_cast<unsigned char>(rd());
      return;
    }
    got += static_cast<std::size_t>(n);
  }
}
}  // namespace

std::string uuid_v4_hex() {
  std::array<unsigned char, 16> b{};
  fill_random(b.data(), b.size());
  // Sets the version: 0xAB becomes 0x4B, so the 13th digit is always 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // Sets the variant bits: 0xFF becomes 0xBF, so the 17th digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

std::string new_id(std::string_view prefix) {
  std::string out(prefix);
  out += uuid_v4_hex();
  return out;
}

std::int64_t unix_now_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace vantoro
