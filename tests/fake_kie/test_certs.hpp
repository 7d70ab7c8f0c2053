#pragma once
// A certificate authority and a server certificate made in memory with
// OpenSSL, for the fake service. Nothing here is ever committed.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace vantoro::fake_kie {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct TestPki {
  PkeyPtr ca_key;
  X509Ptr ca_cert;
  PkeyPtr server_key;
  X509Ptr server_cert;
  std::string ca_pem;
};

// A CA valid for a day and a server certificate it signed, naming every
// entry of `dns_names` as a subject alternative name. Throws
// std::runtime_error on failure.
TestPki make_test_pki(const std::vector<std::string>& dns_names);

}  // namespace vantoro::fake_kie
