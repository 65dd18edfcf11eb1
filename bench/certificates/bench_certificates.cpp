// `sigil certificate ls --cert-hash-alg SHA512` over 10,000 certificates (100 pages of 100, each
// record carrying a real P-256 certificate whose SHA-512 fingerprint sigil computes) against the
// fake service over HTTPS, whole processes, against curl fetching the same 100 URLs over one
// kept-alive connection: rounds interleaved after a warm-up, medians and their ratio, and the TLS
// handshakes of every sigil run (the fake's counter). Run by hand through
// bench/certificates/run.sh.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/ossl.hpp"
#include "fakes/fake_service.hpp"
#include "listing_fake.hpp"
#include "whole_process.hpp"

using namespace keyvera;

namespace {

constexpr int kPages = 100;
constexpr int kPageSize = 100;
// A few distinct certificates are enough: the work per record is the same whatever its bytes.
constexpr int kDistinctCerts = 4;

// A self-signed P-256 certificate as DER.
std::string makeCertificate(int n) {
  base::ossl::Pkey key(EVP_EC_gen("P-256"));
  base::ossl::X509Cert cert(X509_new());
  if (!key || !cert) {
    throw std::runtime_error("key or certificate: " + base::ossl::lastError());
  }
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), n + 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = "bench-" + std::to_string(n);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    throw std::runtime_error("sign: " + base::ossl::lastError());
  }
  const int size = i2d_X509(cert.get(), nullptr);
  std::string der(static_cast<size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert.get(), &out);
  return der;
}

std::string sha512Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha512(), nullptr);
  return base::hexEncode(std::string(reinterpret_cast<const char*>(digest), size));
}

std::string page(int index, const std::vector<std::string>& certsBase64) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < kPageSize; ++i) {
    const int n = index * kPageSize + i;
    items.push_back({{"id", "9b2e4c1a-7f3d-4e55-8a10-" + std::to_string(100000000000 + n)},
                     {"alias", "cert-" + std::to_string(n)},
                     {"cert", certsBase64[static_cast<size_t>(n % kDistinctCerts)]},
                     {"certificate_fingerprint", "stale"},
                     {"certificate_status", "ACTIVE"},
                     {"auto_renewal", n % 2 == 0},
                     {"default_cert", true},
                     {"keypair", {{"id", "kp-" + std::to_string(n / 3)}}},
                     {"account", {{"id", "acc-1"}}},
                     {"created_on", "2024-05-06T07:08:09Z"},
                     {"created_by", "alice"},
                     {"modified_on", "2024-05-06T07:08:09.5+02:00"}});
  }
  return nlohmann::json{
      {"items", items}, {"total", kPages * kPageSize}, {"offset", index}, {"limit", kPageSize}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_certificates SIGIL [rounds]\n";
    return 2;
  }
  const std::string sigil = argv[1];
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 15;

  std::vector<std::string> ders;
  std::vector<std::string> certsBase64;
  for (int i = 0; i < kDistinctCerts; ++i) {
    ders.push_back(makeCertificate(i));
    certsBase64.push_back(base::base64Encode(ders.back()));
  }

  tests::fakes::FakeService fake;
  const bench::ServedListing served = bench::serveListing(
      fake, "quillmark/api/v1/certificates", kPages, [&](int i) { return page(i, certsBase64); });
  std::printf("one page: %zu bytes, %d distinct certificates of %zu bytes\n",
              page(0, certsBase64).size(), kDistinctCerts, ders[0].size());

  const std::vector<std::string> listAll = {sigil, "certificate", "ls", "--cert-hash-alg",
                                            "SHA512"};
  const std::vector<std::string> listOne = {
      sigil, "certificate", "ls", "--cert-hash-alg", "SHA512", "--page", "1", "--size", "100"};

  // Before timing: one listing prints a header and 10,000 rows with the certificates' real
  // fingerprints, so the timed runs do the work they claim to.
  {
    const std::string listing = fake.dir() + "/listing.txt";
    if (bench::runProcess(listAll, served.sigilEnv, listing) != 0) {
      std::cerr << "sigil failed\n";
      return 1;
    }
    std::ifstream in(listing);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto lines = std::count(text.begin(), text.end(), '\n');
    bool fingerprints = true;
    for (const std::string& der : ders) {
      fingerprints = fingerprints && text.find(sha512Hex(der)) != std::string::npos;
    }
    if (lines != kPages * kPageSize + 1 || !fingerprints) {
      std::cerr << "unexpected listing: " << lines << " lines, fingerprints "
                << (fingerprints ? "found" : "missing") << " (" << listing << ")\n";
      return 1;
    }
  }

  return bench::compareListing({.title = "certificate ls",
                                .listAll = listAll,
                                .listOne = listOne,
                                .sigilEnv = served.sigilEnv,
                                .curl = served.curl,
                                .handshakes = [&fake] { return fake.handshakes(); },
                                .rounds = rounds});
}
