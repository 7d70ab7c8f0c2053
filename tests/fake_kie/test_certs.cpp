/*
 * Builds a throwaway two-level certificate chain in memory: a self-signed CA, then a server
 * certificate signed with the CA's key. Both follow the same order: make_cert fills in the fields,
 * add_ext appends the extensions, and X509_sign comes last because the signature covers everything
 * set before it. A failed check throws and abandons the whole chain.
 */
#include "test_certs.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vantoro::fake_kie {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

PkeyPtr make_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The issuer goes into the context because key identifiers are computed from certificates: "hash"
// uses the subject's public key, "keyid" copies the identifier already present in the issuer.
// X509_add_ext stores a copy, so the local extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

X509Ptr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
  // Clearing the top bit keeps the serial a positive DER integer of at most 16 bytes; a first byte
  // of 0xFF becomes 0x7F.
  serial_bytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(serial);
  // Starting an hour in the past tolerates a peer whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vantoro test"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Without an issuer the certificate names itself, so both subject entries must be in place
  // before this copy.
  check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  (void)issuer_key;
  return cert;
}

}  // namespace

TestPki make_test_pki(const std::vector<std::string>& dns_names) {
  TestPki pki;
  pki.ca_key = make_key();
  pki.ca_cert = make_cert(pki.ca_key.get(), "Vantoro test CA", nullptr, nullptr);
  add_ext(pki.ca_cert.get(), pki.ca_cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(pki.ca_cert.get(), pki.ca_cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be added before the server certificate is built, whose "keyid:always" reads this
  // identifier.
  add_ext(pki.ca_cert.get(), pki.ca_cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(pki.ca_cert.get(), pki.ca_key.get(), EVP_sha256()) > 0, "sign CA");

  pki.server_key = make_key();
  pki.server_cert = make_cert(pki.server_key.get(), dns_names.empty() ? "localhost" : dns_names.front().c_str(),
                              pki.ca_cert.get(), pki.ca_key.get());
  // Two names "a.test" and "b.test" give "DNS:a.test,DNS:b.test"; an empty list adds no such
  // extension.
  std::string san;
  for (const auto& dns : dns_names) {
    if (!san.empty()) san += ",";
    san += "DNS:" + dns;
  }
  add_ext(pki.server_cert.get(), pki.ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(pki.server_cert.get(), pki.ca_cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(pki.server_cert.get(), pki.ca_cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(pki.server_cert.get(), pki.ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) add_ext(pki.server_cert.get(), pki.ca_cert.get(), NID_subject_alt_name, san);
  check(X509_sign(pki.server_cert.get(), pki.ca_key.get(), EVP_sha256()) > 0, "sign server");

  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, pki.ca_cert.get()) == 1, "PEM");
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, without a terminator, so the text is copied by
  // length before BIO_free.
  const long len = BIO_get_mem_data(bio, &data);
  pki.ca_pem.assign(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pki;
}

}  // namespace vantoro::fake_kie
