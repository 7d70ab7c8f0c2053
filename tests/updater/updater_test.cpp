/*
 * Checks the updater from version parsing up to replacing an installed program. Keys and
 * signatures come from the minisign command, which must be installed, and are passed on as base64
 * of the whole file, as the configuration and the manifest carry them. The end-to-end tests run an
 * HTTPS server on loopback: a test signs the package bytes, publishes a manifest, lets check()
 * find the release and hands it to download_and_install(). They then look at the installed file,
 * its folder and the number of package requests. Tests may change the manifest and package between
 * calls, as the server reads them at each request.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#ifdef VANTORO_TEST_HOOKS
#include "network/test_hooks.hpp"
#endif
#include "test_certs.hpp"
#include "updater/updater.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string base64(std::string_view raw) {
  // The length sodium reports includes the terminating NUL: 3 raw bytes give 5, for 4 characters
  // and the NUL. The resize below drops it, so that it does not end up in a manifest or key.
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::vector<std::uint8_t> unbase64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so this size is enough until the true
  // length is known.
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  // No characters are given to ignore and no end pointer is passed, so the whole text must be
  // valid base64, without line breaks.
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line with a newline, which undoes lines_of for text that itself ends in one.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "vantoro-updater-XXXXXX").string();
    // mkdtemp fills in the X characters in place, which is why the template is held in a writable
    // string.
    path = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A minisign key pair made with Debian's minisign, and signatures by it.
struct KeyPair {
  fs::path pub;
  fs::path sec;
  KeyPair(const fs::path& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    // -W leaves the secret key without a password, so that neither this command nor the later
    // signing waits for input.
    std::string cmd = "minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
    // A constructor cannot use the ASSERT macros, as they return from the function. A failure is
    // recorded here and the test goes on.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The configured form: base64 of the public-key file.
  std::string configured() const { return base64(read_text(pub)); }
  // The signature file's text for `file`.
  std::string sign(const fs::path& file, bool legacy, const std::string& trusted = "timestamp:1\tfile:vantoro") const {
    // The signature path depends on the file alone, so signing the same file again writes to the
    // same place. Callers therefore keep the returned text and not the path.
    fs::path sig = file.string() + ".minisig";
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" +
                      file.string() + "' -x '" + sig.string() + "' -t '" + trusted + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_text(sig);
  }
};

// ---- Versions --------------------------------------------------------------

TEST(UpdaterVersion, ParsesOnlySemanticVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Leading zeros are refused in the core numbers and in numeric pre-release parts ("1.2.3-01").
  // The last row is well formed, but its first number does not fit in 64 bits.
  const Case cases[] = {
      {"0.1.2", true},
      {"10.20.30", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0+build.7", true},
      {"1.0.0-rc.1+sha.5", true},
      {"v0.2.0", false},
      {"0.2", false},
      {"0.2.0.1", false},
      {"01.2.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3-a..b", false},
      {"", false},
      {" 0.2.0", false},
      {"1.2.x", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
}

TEST(UpdaterVersion, PrecedenceAgainstTheRunningVersion) {
  struct Case {
    const char* manifest;
    int expected;  // sign of compare(manifest, "0.1.2")
  };
  // Build metadata does not count, so "0.1.2+build.9" equals "0.1.2". Numbers compare as numbers,
  // which puts 0.1.10 above 0.1.2, and a pre-release sorts below its own release.
  const Case cases[] = {
      {"0.1.2", 0}, {"0.1.2+build.9", 0}, {"0.1.1", -1},      {"0.1.3", 1},      {"0.1.10", 1},
      {"0.2.0", 1}, {"1.0.0", 1},         {"0.1.2-rc.1", -1}, {"0.1.3-rc.1", 1}, {"0.0.99", -1},
  };
  const auto current = *parse_semver("0.1.2");
  for (const auto& c : cases) {
    int got = compare_semver(*parse_semver(c.manifest), current);
    // Reduces the result to -1, 0 or 1, because only its sign is relied on.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.manifest;
  }
  // Pre-release order as semantic versioning lists it.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  // Comparing neighbours is enough to check the listed order. It covers a number sorting below a
  // word (alpha.1, alpha.beta) and 2 sorting below 11.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compare_semver(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])), 0) << ordered[i];
  }
}

// ---- Signatures --------------------------------------------------------------

class UpdaterSignature : public ::testing::Test {
 protected:
  // Must be declared before the members below: they are built in order of declaration and use its
  // path. It is also destroyed last, which removes their files.
  TempDir dir;
  KeyPair ours{dir.path, "ours"};
  KeyPair other{dir.path, "other"};
  fs::path package = dir.path / "package.bin";

  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    write_text(package, bytes);
  }

  // Goes through key, signature and file in that order and stops at the first failure. An empty
  // key is thus refused before the signature is looked at.
  std::expected<void, std::string> verify(const std::string& signature_text, const std::string& configured) {
    auto key = parse_configured_public_key(configured);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_minisign_signature(signature_text);
    if (!sig) return std::unexpected(sig.error());
    return verify_minisign_file(*key, *sig, package);
  }
};

// Replaces the key id (bytes 2..9) of the signature line.
std::string with_key_id_of(const std::string& signature_text, const std::string& donor_text) {
  auto lines = lines_of(signature_text);
  auto donor = lines_of(donor_text);
  auto raw = unbase64(lines[1]);
  auto donor_raw = unbase64(donor[1]);
  std::copy(donor_raw.begin() + 2, donor_raw.begin() + 10, raw.begin() + 2);
  lines[1] = base64(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  return join_lines(lines);
}

TEST_F(UpdaterSignature, GoodSignaturesOfBothFormsPass) {
  for (bool legacy : {false, true}) {
    auto text = ours.sign(package, legacy);
    auto sig = parse_minisign_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    // The form is read from the signature itself; verify() is not told which one to expect.
    EXPECT_EQ(sig->prehashed, !legacy);
    auto ok = verify(text, ours.configured());
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << (ok ? "" : ok.error());
  }
}

TEST_F(UpdaterSignature, TamperedInputsFail) {
  const std::string good_ed = ours.sign(package, false);
  const std::string good_legacy = ours.sign(package, true);
  const std::string by_other = other.sign(package, false);
  const std::string key_of_other = other.configured();

  auto edited_comment = [](std::string text) {
    auto lines = lines_of(text);
    lines[2] += "x";
    return join_lines(lines);
  };
  struct Case {
    std::string name;
    std::string signature;
    std::string key;
  };
  // The two key id rows are a pair. In the first the id matches but the signature was made by
  // another key, so comparing ids alone would let it through. In the second the signature is ours
  // and only the id is wrong.
  const std::vector<Case> cases = {
      {"signed by another key", by_other, ours.configured()},
      {"verified with another key", good_ed, key_of_other},
      {"another key relabelled with our key id", with_key_id_of(by_other, good_ed), ours.configured()},
      {"our signature with another key id", with_key_id_of(good_ed, by_other), ours.configured()},
      {"edited trusted comment", edited_comment(good_ed), ours.configured()},
      {"edited trusted comment, legacy", edited_comment(good_legacy), ours.configured()},
      {"empty key", good_ed, ""},
      {"key that is not a minisign key", good_ed, base64("untrusted comment: x\nAAAA\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify(c.signature, c.key)) << c.name;

  // A flipped byte in the package fails both forms.
  std::string bytes = read_text(package);
  // Changes a single bit. Both signatures were made earlier, from the unchanged bytes.
  bytes[12345] ^= 0x01;
  write_text(package, bytes);
  EXPECT_FALSE(verify(good_ed, ours.configured()));
  EXPECT_FALSE(verify(good_legacy, ours.configured()));
}

// ---- Check, download, install against a loopback HTTPS server ---------------
// (reached through the test-only transport hooks, which exist in test builds)
#ifdef VANTORO_TEST_HOOKS

class UpdaterEndToEnd : public ::testing::Test {
 protected:
  // The test certificate is issued for this name and the transport hooks lead it to the loopback
  // server, so no DNS entry is needed.
  static constexpr const char* kHost = "updates.vantoro.test";
  TempDir dir;
  KeyPair ours{dir.path, "ours"};
  KeyPair other{dir.path, "other"};
  fake_kie::TestPki pki = fake_kie::make_test_pki({kHost});
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::optional<test_hooks::ScopedTransportHooks> hooks;
  // Counted on the server's threads and read by the test, hence atomic.
  std::atomic<int> package_requests{0};

  std::string manifest = "{}";
  std::string package_bytes;
  // The program gets a folder of its own, apart from the keys and signing files, so that
  // leftovers() sees only what an installation leaves behind.
  fs::path installed = dir.path / "app" / "vantoro";

  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    fs::create_directories(installed.parent_path());
    write_text(installed, "old program");
    fs::permissions(installed, fs::perms(0755));
    package_bytes.assign(300000, '\0');
    // A period of 251 does not line up with power-of-two block sizes, so a repeated or swapped
    // block would change the content.
    for (std::size_t i = 0; i < package_bytes.size(); ++i) package_bytes[i] = static_cast<char>(i % 251);

    // Written before the hooks are set up, since they name this file.
    write_text(dir.path / "ca.pem", pki.ca_pem);
    server = std::make_unique<httplib::SSLServer>(pki.server_cert.get(), pki.server_key.get());
    server->Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server->Get("/vantoro-next", [this](const httplib::Request&, httplib::Response& res) {
      ++package_requests;
      res.set_content(package_bytes, "application/octet-stream");
    });
    server->Get("/huge.json", [](const httplib::Request&, httplib::Response& res) {
      // One byte more than 1 MiB, for the test of the refusal of oversized manifests.
      res.set_content(std::string((1u << 20) + 1, ' '), "application/json");
    });
    server->Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      // Points at a path that does serve the package, so a followed redirect could reach real
      // content.
      res.set_redirect(std::string("http://") + kHost + "/vantoro-next");
    });
    // Binding happens here and not in the thread, because the hooks and the assertion below need
    // the port number.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks until stop() is called, so it needs its own thread.
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sends connections for port 443 of the host to the port just bound. URLs in the tests can
    // therefore leave the port out.
    hooks.emplace(test_hooks::TransportHooks{
        {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(port)}, (dir.path / "ca.pem").string(), 1.0});
  }
  void TearDown() override {
    hooks.reset();
    // stop() makes the listening call return. Without it join() would wait forever, and a thread
    // that is not joined ends the process when it is destroyed.
    server->stop();
    thread.join();
  }

  UpdaterOptions options(std::string pubkey) {
    UpdaterOptions o;
    o.endpoints = {std::string("https://") + kHost + "/latest.json"};
    o.pubkey = std::move(pubkey);
    o.current_version = "0.1.2";
    o.install_path = installed;
    return o;
  }

  // The manifest for `version`, with the signature file text `signature`.
  void publish(const std::string& version, const std::string& signature_text,
               const std::string& url = std::string("https://") + kHost + "/vantoro-next") {
    // The platform entry uses the key of the machine running the test, so the default options find
    // it.
    nlohmann::json m = {
        {"version", version},
        {"notes", "修复若干问题\n新增功能"},
        {"pub_date", "2025-06-01T08:00:00Z"},
        {"platforms", {{std::string(updater_platform_key()), {{"url", url}, {"signature", base64(signature_text)}}}}}};
    manifest = m.dump();
  }

  // A signature of the package bytes, signed as a file.
  std::string sign_package(const KeyPair& key, bool legacy) {
    fs::path file = dir.path / "to-sign.bin";
    write_text(file, package_bytes);
    return key.sign(file, legacy);
  }

  std::vector<fs::path> leftovers() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(installed.parent_path())) {
      if (e.path() != installed) out.push_back(e.path());
    }
    return out;
  }
};

// The signature is good in each round, so the version alone decides. Having no update is a success
// holding an empty optional, not an error.
TEST_F(UpdaterEndToEnd, NoUpdateUnlessTheManifestIsNewer) {
  const std::string sig = sign_package(ours, false);
  for (const char* version : {"0.1.2", "0.1.1", "0.1.2-rc.9", "0.1.2+build.5"}) {
    publish(version, sig);
    auto found = Updater(options(ours.configured())).check();
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
  publish("0.1.10", sig);
  auto found = Updater(options(ours.configured())).check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.1.10");
  EXPECT_EQ((*found)->current_version, "0.1.2");
  EXPECT_EQ((*found)->notes, "修复若干问题\n新增功能");
  EXPECT_EQ((*found)->date, "2025-06-01T08:00:00Z");
}

TEST_F(UpdaterEndToEnd, InstallsAVerifiedReleaseWithProgress) {
  for (bool legacy : {false, true}) {
    // Truncating the existing file keeps its permissions, so the second round also starts from an
    // executable program.
    write_text(installed, "old program");
    publish("0.2.0", sign_package(ours, legacy));
    Updater updater(options(ours.configured()));
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());

    std::vector<DownloadEvent> events;
    auto installed_ok = updater.download_and_install(**found, [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(installed_ok) << installed_ok.error();
    EXPECT_EQ(read_text(installed), package_bytes);
    EXPECT_TRUE((fs::status(installed).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE(leftovers().empty());

    // At least one Started, one Progress and one Finished event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().content_length, package_bytes.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t received = 0;
    // Leaves out the first and last event. The chunk lengths in between must add up to the
    // announced size, here 300000.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
      received += events[i].chunk_length;
    }
    EXPECT_EQ(received, package_bytes.size());
  }
}

TEST_F(UpdaterEndToEnd, RefusedReleasesInstallNothing) {
  const std::string good = sign_package(ours, false);
  auto edited_comment = [](std::string text) {
    auto lines = lines_of(text);
    lines[2] = "trusted comment: timestamp:1\tfile:something-else";
    return join_lines(lines);
  };
  struct Case {
    std::string name;
    std::string signature;
    std::string key;
    bool flip_byte = false;
    // A bad key is refused before any request for the package, while a bad signature shows only
    // once the bytes are there.
    bool downloads = true;  // whether the package is fetched at all
  };
  const std::vector<Case> cases = {
      {"flipped byte", good, ours.configured(), true},
      {"flipped byte, legacy", sign_package(ours, true), ours.configured(), true},
      {"another key", sign_package(other, false), ours.configured()},
      {"another key id", with_key_id_of(good, sign_package(other, false)), ours.configured()},
      {"edited trusted comment", edited_comment(good), ours.configured()},
      {"empty public key", good, "", false, false},
      {"unreadable public key", good, "not base64 at all!", false, false},
  };
  const std::string original = package_bytes;
  for (const auto& c : cases) {
    // Undoes the flipped byte of an earlier case, which would otherwise spoil the cases after it.
    package_bytes = original;
    publish("0.2.0", c.signature);
    // The flip comes after signing, so the published signature still belongs to the unchanged
    // bytes.
    if (c.flip_byte) package_bytes[4242] ^= 0x40;
    package_requests = 0;
    Updater updater(options(c.key));
    auto found = updater.check();
    // check() reports the release even with an unusable key; the refusal comes from
    // download_and_install().
    ASSERT_TRUE(found && found->has_value()) << c.name;
    auto result = updater.download_and_install(**found, {});
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(read_text(installed), "old program") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
    EXPECT_EQ(package_requests.load() > 0, c.downloads) << c.name;
  }
}

TEST_F(UpdaterEndToEnd, OnlyHttpsAndAPackageForThisPlatform) {
  const std::string sig = sign_package(ours, false);
  {
    auto o = options(ours.configured());
    o.endpoints = {std::string("http://") + kHost + "/latest.json"};
    EXPECT_FALSE(Updater(o).check());
  }
  publish("0.2.0", sig, std::string("http://") + kHost + "/vantoro-next");
  // The manifest itself arrives over https here. Its plain http package address is enough for
  // check() to fail.
  EXPECT_FALSE(Updater(options(ours.configured())).check());

  publish("0.2.0", sig);
  auto o = options(ours.configured());
  // A newer version without a package for this platform must be an error that names the platform,
  // not a silent "no update".
  o.platform = "linux-nonexistent";
  auto found = Updater(o).check();
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("linux-nonexistent"), std::string::npos);

  // A redirect away from https is not followed.
  publish("0.2.0", sig, std::string("https://") + kHost + "/to-http");
  auto redirected = Updater(options(ours.configured())).check();
  ASSERT_TRUE(redirected && redirected->has_value());
  EXPECT_FALSE(Updater(options(ours.configured())).download_and_install(**redirected, {}));
  // The counter is not reset in this test, so zero covers the steps above as well.
  EXPECT_EQ(package_requests.load(), 0);

  manifest = "not json";
  EXPECT_FALSE(Updater(options(ours.configured())).check());
  EXPECT_EQ(read_text(installed), "old program");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdaterEndToEnd, FailuresGiveTheirTexts) {
  const std::string base = std::string("https://") + kHost;
  publish("0.2.0", sign_package(ours, false));
  // The first endpoint that answers wins; otherwise the last one's failure is told.
  auto o = options(ours.configured());
  o.endpoints = {base + "/missing.json", base + "/latest.json"};
  // The first address answers 404, so this succeeds only if check() goes on to the second.
  auto found = Updater(o).check();
  ASSERT_TRUE(found && found->has_value()) << (found ? "" : found.error());

  struct Case {
    std::string url;
    std::string error;
  };
  const Case checks[] = {
      {base + "/missing.json", "获取更新清单失败（" + base + "/missing.json）：HTTP 404"},
      {base + "/huge.json", "更新清单过大：" + base + "/huge.json"},
      {"http://" + std::string(kHost) + "/latest.json",
       "获取更新清单失败（http://" + std::string(kHost) + "/latest.json）：更新地址必须使用 HTTPS：http://" +
           std::string(kHost) + "/latest.json"},
  };
  for (const auto& c : checks) {
    // With a single endpoint, the failure told is the one of this row.
    o.endpoints = {c.url};
    auto failed = Updater(o).check();
    ASSERT_FALSE(failed) << c.url;
    EXPECT_EQ(failed.error(), c.error);
  }

  // A redirect that is not followed fails with its own status.
  const Case packages[] = {
      {base + "/missing-package", "下载更新包失败：HTTP 404"},
      {base + "/to-http", "下载更新包失败：HTTP 302"},
  };
  for (const auto& c : packages) {
    // Only the address changes. Version and signature stay those of a good release, so the failure
    // comes from the download itself.
    AvailableUpdate release = **found;
    release.url = c.url;
    auto failed = Updater(options(ours.configured())).download_and_install(release, {});
    ASSERT_FALSE(failed) << c.url;
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(read_text(installed), "old program");
    EXPECT_TRUE(leftovers().empty());
  }
}

#endif  // VANTORO_TEST_HOOKS

}  // namespace
}  // namespace vantoro
