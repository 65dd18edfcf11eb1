/*
 * Makes throwaway keys and certificates, JSON records in the shape the service serves, and a gtest
 * fixture that runs the windows commands against them. SetUp points KEYVERA_PLATFORM_ROOT at a
 * temporary directory and gives the command context a client for the fake service; TearDown clears
 * the variable again. A test prepares the fake service or adds store entries, calls run, and then
 * reads the store back through entries. The store helpers take no path, so they belong between
 * SetUp and TearDown, while the variable is set.
 */
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "cli/command/windows/windows.hpp"
#include "fakes/fake_lists.hpp"
#include "fakes/fake_service.hpp"
#include "platform/certstore/certstore.hpp"
#include "platform/certstore/properties.hpp"
#include "support/command_run.hpp"
#include "support/fake_client.hpp"
#include "support/tempdir.hpp"

// The windows commands over a certificate store and provider configuration under a temporary
// platform root, with keypairs and certificates served by the fake service.
namespace keyvera::windowstest {

namespace certstore = platform::certstore;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

// A key and a self-signed certificate made now.
struct TestCert {
  // Raw DER bytes, which may hold zeros, so go by the size and not by a C string.
  std::string der;
  std::string keyPem;  // PKCS #8
  // Comes from CertContext, so it compares equal to the keys that entries() returns.
  std::string thumbprint;
};

// kind "ec" (P-256) or "rsa" (2048 bits).
inline TestCert makeCert(const std::string& commonName, const std::string& kind = "ec") {
  // Any kind other than "rsa" gives a P-256 key.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(kind == "rsa" ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Free> x(X509_new());
  // X.509 numbers its versions from zero, so 2 means version 3.
  X509_set_version(x.get(), 2);
  // The remainder is 0 to 99999, so adding 1 keeps the serial positive: 1 to 100000.
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(std::rand() % 100000 + 1));
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  // 86400 seconds times 30 makes the certificate valid for 30 days from now.
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 30);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // The subject is also the issuer, which makes this self-signed. The name has to be complete by
  // now because it is copied here.
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());
  // Signing comes last because the signature covers the fields set above; a later change to one of
  // them would invalidate it.
  X509_sign(x.get(), key.get(), EVP_sha256());
  TestCert out;
  // With a null pointer passed in, i2d_X509 allocates the buffer itself, and the caller must
  // release it with OPENSSL_free.
  unsigned char* der = nullptr;
  int length = i2d_X509(x.get(), &der);
  out.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written as unencrypted PKCS #8 PEM.
  PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* pem = nullptr;
  // The pointer refers to memory the BIO owns, so the text is copied out before BIO_free.
  long pemLength = BIO_get_mem_data(bio, &pem);
  out.keyPem.assign(pem, static_cast<std::size_t>(pemLength));
  BIO_free(bio);
  out.thumbprint = certstore::CertContext::parse(out.der).thumbprint();
  return out;
}

// A certificate record of the service.
inline nlohmann::json certJson(const std::string& id, const std::string& alias,
                               const TestCert& cert, const std::string& status = "ACTIVE",
                               bool isDefault = true, const std::string& keypairAlias = "") {
  nlohmann::json j = {{"id", id},
                      {"alias", alias},
                      {"cert", base::base64Encode(cert.der)},
                      {"certificate_status", status},
                      {"default_cert", isDefault}};
  // Without a keypair alias the "keypair" member is absent, not null. With alias "web" its id
  // becomes "K-web", so a keypair record meant to match must be given that same id.
  if (!keypairAlias.empty()) {
    j["keypair"] = {{"id", "K-" + keypairAlias}, {"alias", keypairAlias}};
  }
  return j;
}

// A keypair record; `keyStatus` is its "key_status".
inline nlohmann::json keypairJson(const std::string& id, const std::string& alias,
                                  const std::vector<nlohmann::json>& certs,
                                  const std::string& keyStatus = "ACTIVE",
                                  const std::string& keyAlg = "ECDSA") {
  return {{"id", id},
          {"alias", alias},
          {"key_alg", keyAlg},
          {"key_status", keyStatus},
          {"certificates", certs}};
}

// UTF-16LE with its terminating zero, from a UTF-16 literal.
inline std::string utf16z(std::u16string_view text) {
  std::string out;
  // Works on code units, low byte first: 'A' (0x0041) becomes 41 00, and a surrogate pair is
  // written as its two units in order.
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  out.append(2, '\0');
  return out;
}

// Four bytes, lowest first: 258 (0x102) becomes 02 01 00 00.
inline std::string u32le(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  return out;
}

class WindowsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KEYVERA_PLATFORM_ROOT", root_.path().c_str(), 1);
    io_.ctx.SetClient(testsupport::clientForFake(fake_));
  }
  void TearDown() override { ::unsetenv("KEYVERA_PLATFORM_ROOT"); }

  // Puts "windows" before the arguments and builds a new command for each call, while the streams
  // and client in io_ are shared by the whole test.
  testsupport::CommandRun run(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"windows"};
    line.insert(line.end(), args.begin(), args.end());
    return testsupport::runUnderRoot(io_, cli::command::windows::NewWindowsCommand(io_.ctx), line);
  }

  // Opens the store again on each call instead of keeping a handle, so a test reads what the last
  // command left behind.
  static std::unique_ptr<certstore::CertStore> userStore() {
    return certstore::openSystemStore(certstore::Location::kCurrentUser, "my", false);
  }

  // Thumbprint -> friendly name of every entry of the user's store ("" without one).
  static std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> out;
    for (const certstore::CertContext& cert : userStore()->enumerate()) {
      auto name = cert.property(certstore::kFriendlyNamePropId);
      // An entry with no name property and one with an empty name both read as "".
      out[cert.thumbprint()] = name ? certstore::decodeFriendlyName(*name) : "";
    }
    return out;
  }

  // An entry as another program may have left it: bound to `provider` (none when empty).
  static void addEntry(const TestCert& cert, const std::string& name, const std::string& provider) {
    auto context = certstore::CertContext::parse(cert.der);
    context.setProperty(certstore::kFriendlyNamePropId, certstore::encodeFriendlyName(name));
    // The friendly name also serves as the container name. With an empty provider the entry gets
    // no key information at all.
    if (!provider.empty()) {
      certstore::KeyProvInfo info;
      info.containerName = name;
      info.providerName = provider;
      info.keySpec = certstore::kAtSignature;
      context.setProperty(certstore::kKeyProvInfoPropId, certstore::encodeKeyProvInfo(info));
    }
    // The properties are set before this call so that they go into the store together with the
    // certificate.
    userStore()->add(context, certstore::AddDisposition::kReplaceExisting);
  }

  // Members are destroyed in reverse order: io_, which holds the client for fake_, goes before
  // fake_, and the directory goes last.
  testsupport::TempDir root_;
  tests::fakes::FakeService fake_;
  testsupport::StreamContext io_;
};

}  // namespace keyvera::windowstest
