// sigil windows certsync of 2,000 keypairs (20 pages of 100) from the fake service over HTTPS,
// into an empty store and again into the full one, against one cp process copying the same
// 2,000 entry files from a prepared folder. Whole processes, interleaved, after a warm-up
// round; medians.
//
//   keyvera-certsync-bench SIGIL [rounds]
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "fakes/fake_lists.hpp"
#include "fakes/fake_service.hpp"
#include "platform/process/process.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using keyvera::platform::process::Run;

// Serves a list of keypairs with one certificate each and times certsync against several states of
// its store, beside a fetch that writes nothing and two cp runs. An untimed first sync yields the
// files that cp copies, so both sides handle the same entries. Within a round the order matters,
// since each sync is defined by the store the step before it left behind. A process that fails
// ends the whole benchmark through expect.
constexpr int kKeypairs = 2000;

// Lets unique_ptr release the key with OpenSSL's own function, since delete can't be applied to
// this opaque, reference-counted type.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

// One P-256 key signs every certificate; the serial number keeps them apart.
std::string certificate(EVP_PKEY* key, int serial) {
  std::unique_ptr<X509, X509Free> x(X509_new());
  // The version field counts from zero, so 2 means an X.509 v3 certificate.
  X509_set_version(x.get(), 2);
  // The shift by one makes the first serial number 1, as serial numbers are to be positive.
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial + 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 30);
  const std::string cn = "bench-" + std::to_string(serial);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key);
  X509_sign(x.get(), key, EVP_sha256());
  // With a null pointer i2d_X509 allocates the buffer itself. The bytes are copied into the string
  // before that buffer is given back with OPENSSL_free.
  unsigned char* der = nullptr;
  int length = i2d_X509(x.get(), &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// Measures wall time around the call, so for a child process it covers starting it and waiting for
// its end as well as its work.
double millis(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// An even count averages the two middle values: {1, 2, 4, 10} gives (2 + 4) / 2 = 3. The vector
// must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Exits at once, so the time of a failed run can't enter a median.
void expect(const keyvera::platform::process::Result& r, const std::string& what) {
  if (r.exitStatus != 0) {
    std::cerr << what << " failed: " << r.err << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: keyvera-certsync-bench SIGIL [rounds]\n";
    return 2;
  }
  const std::string sigil = argv[1];
  // atoi turns text that is not a number into 0, and max raises that to 1, so the medians have at
  // least one value.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
  const std::string cp = keyvera::platform::process::LookPath("cp").value_or("/bin/cp");

  keyvera::testsupport::TempDir work;
  keyvera::tests::fakes::FakeService fake;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  nlohmann::json keypairs = nlohmann::json::array();
  // The certificates are all made and signed here, before any clock starts. The index goes into
  // ids, aliases and serial number, which keeps the 2,000 entries distinct.
  for (int i = 0; i < kKeypairs; ++i) {
    const std::string n = std::to_string(i);
    keypairs.push_back({{"id", "K" + n},
                        {"alias", "bench-keypair-" + n},
                        {"key_alg", "ECDSA"},
                        {"key_status", "ACTIVE"},
                        {"certificates",
                         {{{"id", "C" + n},
                           {"alias", "bench-cert-" + n},
                           {"cert", keyvera::base::base64Encode(certificate(key.get(), i))},
                           {"certificate_status", "ACTIVE"},
                           {"default_cert", true}}}}});
  }
  keyvera::tests::fakes::addListRoutes(fake, "keypairs", {{"is_signable_by_me", "true"}}, keypairs);

  const fs::path root = work.path() / "platform";
  // Has to be the folder certsync writes to below KEYVERA_PLATFORM_ROOT: the copy, the removal and
  // the altering of entries all act on this path.
  const fs::path store = root / "certstore";
  keyvera::platform::process::Options options;
  options.environment = std::vector<std::string>{"HOME=" + work.join("home"),
                                                 "PATH=/usr/bin:/bin",
                                                 "KEYVERA_PLATFORM_ROOT=" + root.string(),
                                                 "QV_HOST=" + fake.baseUrl(),
                                                 "QV_API_KEY=test-api-key",
                                                 "QV_CA_FILE=" + fake.caFile(),
                                                 "QV_LOG_OUTPUT=discard"};
  auto certsync = [&] { expect(Run(sigil, {"windows", "certsync"}, options), "certsync"); };
  // The same fetch with no entry written: what the service's side costs.
  auto fetchOnly = [&] {
    expect(Run(sigil, {"windows", "certsync", "--keypair-alias", "none"}, options), "fetch");
  };

  // The prepared folder: the entries of one sync.
  certsync();
  const fs::path prepared = work.path() / "prepared";
  // Taken before the rounds begin, because they delete the store and alter its entries. Nothing
  // changes the prepared folder afterwards.
  fs::copy(store, prepared, fs::copy_options::recursive);
  const fs::path copied = work.path() / "copied";

  // Every entry of the store made different from what a sync writes, so that each is replaced.
  auto alterEntries = [&] {
    for (const auto& file : fs::recursive_directory_iterator(store)) {
      if (file.is_regular_file() && file.path().extension() == ".entry") {
        // Appending one newline keeps the old content but changes both the size and the bytes of
        // the entry.
        std::ofstream(file.path(), std::ios::app) << "\n";
      }
    }
  };

  std::vector<double> empty, full, changed, fetch, copy, copyOver;
  // Round -1 is the warm-up: it runs every step but records nothing, so the default of 11 makes 12
  // passes.
  for (int round = -1; round < rounds; ++round) {
    // Sets up the three syncs that follow: the first finds no store, the second finds what the
    // first wrote, and the third finds those entries altered.
    fs::remove_all(store);
    double e = millis(certsync);
    double f = millis(certsync);
    alterEntries();
    double g = millis(certsync);
    double n = millis(fetchOnly);
    // The target must be gone, for cp -r would otherwise put the folder inside it, as
    // copied/prepared, and not create it afresh.
    fs::remove_all(copied);
    double c = millis([&] { expect(Run(cp, {"-r", prepared.string(), copied.string()}), "cp"); });
    // The same files written again over the copies, as the second sync writes over its entries.
    double o = millis([&] {
      // The trailing "/." makes cp copy the folder's contents onto the existing tree, so each file
      // lands on its earlier copy.
      expect(Run(cp, {"-r", (prepared / ".").string(), copied.string()}), "cp over");
    });
    if (round >= 0) {
      copyOver.push_back(o);
      empty.push_back(e);
      full.push_back(f);
      changed.push_back(g);
      fetch.push_back(n);
      copy.push_back(c);
    }
  }
  // Ratios divide by the plain cp into a new folder. The sync over changed entries is also set
  // against cp over existing files, the closer match, as both replace what is there.
  std::printf("%d keypairs, median of %d rounds:\n", kKeypairs, rounds);
  std::printf("  certsync into an empty store  %8.1f ms  ratio %.2f\n", median(empty),
              median(empty) / median(copy));
  std::printf(
      "  certsync into the full store  %8.1f ms  ratio %.2f (the same entries: none written)\n",
      median(full), median(full) / median(copy));
  std::printf("  certsync over changed entries %8.1f ms  ratio %.2f (%.2f against cp over)\n",
              median(changed), median(changed) / median(copy), median(changed) / median(copyOver));
  // This share of every sync is spent on starting, fetching and decoding, not on writing entries.
  std::printf("  certsync writing nothing       %8.1f ms  ratio %.2f\n", median(fetch),
              median(fetch) / median(copy));
  std::printf("  cp -r of the entry files      %8.1f ms\n", median(copy));
  std::printf("  cp -r over those copies       %8.1f ms\n", median(copyOver));
  return 0;
}
