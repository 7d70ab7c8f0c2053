// minisign public keys and signatures, verified with libsodium.
//
// Public-key line (base64): "Ed" | key id (8) | Ed25519 public key (32).
// Signature file:
//   untrusted comment: <text>
//   base64("Ed" or "ED" | key id (8) | signature (64))
//   trusted comment: <text>
//   base64(global signature (64))
// "ED" signs the BLAKE2b-512 digest of the file, "Ed" (legacy) the file
// itself. The global signature covers the file signature followed by the
// trusted comment's text, so the trusted comment cannot be changed.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "updater/updater.hpp"

namespace vantoro {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The function-local static runs sodium_init once, even with several threads, and keeps the
// outcome for the life of the process, so a failed start is not retried. A result of 1 means
// already initialised, hence the test for >= 0.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Four characters give three bytes and the extra three cover a partial group: a 42-byte key line
  // is 56 characters, so the buffer starts at 45 bytes and is cut to `len` below.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // this check is what refuses trailing garbage. Blanks and line breaks are in the ignore list and
  // do not trip it.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a small text file; a trailing line break ends the last line,
// "\r\n" counts as one break.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", but an
  // extra blank line at the end counts: "a\n\n" gives "a" and "", which matters for the exact line
  // counts the parsers require.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_configured_public_key(std::string_view configured) {
  auto trimmed = configured;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  // Trimming first makes a key of only white space count as not configured, with its own message,
  // instead of as a malformed one.
  if (trimmed.empty()) return std::unexpected(std::string("未配置更新签名公钥，已拒绝安装"));
  if (!sodium_ready()) return std::unexpected(std::string("签名校验组件初始化失败"));
  auto file = base64_decode(trimmed);
  if (!file) return std::unexpected(std::string("更新签名公钥格式无效"));
  std::string text(file->begin(), file->end());
  auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("更新签名公钥格式无效"));
  }
  auto raw = base64_decode(lines[1]);
  // 2 letters + 8 id bytes + 32 key bytes = 42. The size is tested before the letters, so the
  // indexing and the copies below stay in range. The key line must say "Ed" even if the signatures
  // to be checked are "ED".
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string("更新签名公钥格式无效"));
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const std::string bad = "更新包签名格式无效";
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(bad);
  }
  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 74) return std::unexpected(bad);
  MinisignSignature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else {
    return std::unexpected(std::string("不支持的更新包签名算法"));
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // Kept without its prefix and line break, because verify_minisign_file checks the global
  // signature over exactly these bytes; altering them here would make a genuine signature fail.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(bad);
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

std::expected<MinisignSignature, std::string> parse_manifest_signature(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return std::unexpected(std::string("更新包签名格式无效"));
  return parse_minisign_signature(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                      const std::filesystem::path& file) {
  if (!sodium_ready()) return std::unexpected(std::string("签名校验组件初始化失败"));
  // A signature made with another key is told apart here, before the file is read, so the caller
  // gets a message about the key rather than a failed check.
  if (sodium_memcmp(key.key_id.data(), sig.key_id.data(), key.key_id.size()) != 0) {
    return std::unexpected(std::string("更新包签名的密钥 ID 与内置公钥不一致"));
  }

  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("读取更新包失败：" + errno_text(errno));
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });

  std::vector<std::uint8_t> whole;  // legacy signatures cover the file itself
  crypto_generichash_state state;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // No key, and a 64-byte output: the length given here must be the same as the one passed to
  // crypto_generichash_final.
  if (sig.prehashed) crypto_generichash_init(&state, nullptr, 0, digest.size());
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("读取更新包失败：" + errno_text(errno));
    }
    if (n == 0) break;
    if (sig.prehashed) {
      crypto_generichash_update(&state, chunk.data(), static_cast<unsigned long long>(n));
    } else {
      // Detached verification takes the message as one contiguous block, so a legacy file is held
      // in memory whole, while a prehashed one needs only the 64 KiB chunk.
      whole.insert(whole.end(), chunk.begin(), chunk.begin() + n);
    }
  }

  int verified;
  if (sig.prehashed) {
    crypto_generichash_final(&state, digest.data(), digest.size());
    verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), whole.data(), whole.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected(std::string("更新包签名校验失败，已拒绝安装"));

  // 64 signature bytes, then the comment text: a 10-character ASCII comment gives a 74-byte
  // message. The algorithm letters and the key id are not part of it.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("更新包签名的可信注释校验失败，已拒绝安装"));
  }
  return {};
}

}  // namespace vantoro
