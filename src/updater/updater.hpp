#pragma once
// The application's own updater, driven by the page: check the release
// manifest, then download, verify and install a newer release and let the
// page restart the process.
//
// Release manifest: one JSON object fetched from the configured https
// endpoint (the first endpoint that answers wins):
//
//   {
//     "version": "0.2.0",                      semantic version, required
//     "notes": "…",                            release notes, optional
//     "pub_date": "2025-06-01T08:00:00Z",      optional
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/vantoro",          https only
//         "signature": "…"                     base64 of the minisign signature file
//       }
//     }
//   }
//
// A release is offered only when its version is newer than the running one
// (semantic-version precedence; build metadata ignored). The Linux package is
// the application's executable itself (the page and the builtin assets are
// embedded in it). It is downloaded into a temporary file beside the
// installed one, verified against the configured minisign public key
// (prehashed "ED" and legacy "Ed" signatures; the key id must match and the
// trusted comment's global signature must verify), and only then moved over
// the installed file with one atomic rename. A key that is empty or cannot be
// read refuses every install before anything is downloaded. Any failure
// leaves the installed file untouched and removes the temporary one.
//
// Every request goes through the application's HTTP client: https only
// (redirects included, at most three), with a 12 s connect time-out; the
// environment's proxy, else the desktop's.
//
// All calls block the calling thread; they never touch GTK. Failure texts are
// shown to the user behind the page's own prefix.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro {

// ---- Semantic versions ----------------------------------------------------

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" as semantic versioning 2.0 defines it (no
// leading zeros in numbers, no "v" prefix); none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semantic-version precedence.
int compare_semver(const SemVer& a, const SemVer& b);

// ---- minisign -------------------------------------------------------------

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: base64 of a two-line minisign public-key file
// ("untrusted comment: …", then the key line).
std::expected<MinisignPublicKey, std::string> parse_configured_public_key(std::string_view configured);
// The text of a minisign signature file (four lines).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);
// The signature as the manifest carries it: base64 of the signature file.
std::expected<MinisignSignature, std::string> parse_manifest_signature(std::string_view base64);
// Verifies `file` against the signature and the key: key id, the file's
// signature, the trusted comment's global signature.
std::expected<void, std::string> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                      const std::filesystem::path& file);

// ---- The updater ------------------------------------------------------------

// The manifest's key for this build's platform: "linux-x86_64", "linux-aarch64", …
std::string_view updater_platform_key();

struct UpdaterOptions {
  std::vector<std::string> endpoints;
  std::string pubkey;           // the configured form (see parse_configured_public_key)
  std::string current_version;  // "0.1.2"
  std::string platform = std::string(updater_platform_key());
  std::filesystem::path install_path;  // the installed file that a release replaces
};

struct AvailableUpdate {
  std::string current_version;
  std::string version;
  std::string notes;  // empty when the manifest has none
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // as in the manifest (base64 of the signature file)
  std::string raw_manifest;
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: when the server announced it
  std::uint64_t chunk_length = 0;               // Progress: bytes received since the last event
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

class Updater {
 public:
  explicit Updater(UpdaterOptions options);

  // The newer release, none when the manifest's version is not newer.
  std::expected<std::optional<AvailableUpdate>, std::string> check() const;

  // Downloads the release with progress (Started, Progress…, Finished), then
  // verifies and installs it. Nothing is installed unless everything passes.
  std::expected<void, std::string> download_and_install(const AvailableUpdate& update,
                                                        const DownloadListener& listener) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  UpdaterOptions options_;
};

}  // namespace vantoro
