/*
 * Computes certificate fingerprints and owns the two flags that choose their hash and encoding.
 * The flag text is validated first, then turned into a hash object that CertFingerprints keeps and
 * reuses for certificate after certificate.
 */
#include <string>

#include "base/encoding.hpp"
#include "base/error.hpp"
#include "cli/command/certificate/certificate.hpp"
#include "pkg/crypto/hash.hpp"

namespace keyvera::cli::command::certificate {

namespace {

// Gives 0 for an unknown name, which validateCertListFlags takes as the sign to refuse it.
int hashID(const std::string& name) {
  if (name == "SHA1") {
    return pkg::crypto::hashid::kSHA1;
  }
  if (name == "SHA256") {
    return pkg::crypto::hashid::kSHA256;
  }
  if (name == "SHA384") {
    return pkg::crypto::hashid::kSHA384;
  }
  if (name == "SHA512") {
    return pkg::crypto::hashid::kSHA512;
  }
  return 0;
}

}  // namespace

void certListOpts::BindHashFlags(cmdline::FlagSet& flags) {
  flags.StringVar(&CertHashAlg, "cert-hash-alg", "SHA1",
                  "certificate hash algorithm type - SHA1|SHA256|SHA384|SHA512");
  flags.StringVar(&CertHashEncoding, "cert-hash-encoding", "HEX",
                  "certificate hash encoding type - HEX|BASE64");
}

void validateCertListFlags(const certListOpts& opts) {
  // Exact names only: sha256 or SHA-256 are refused.
  if (hashID(opts.CertHashAlg) == 0) {
    throw base::Error("only SHA1|SHA256|SHA384|SHA512 allowed for cert-hash-alg");
  }
  if (opts.CertHashEncoding != "HEX" && opts.CertHashEncoding != "BASE64") {
    throw base::Error("only HEX|BASE64 allowed for cert-hash-encoding");
  }
}

// The validation runs before the hash is created, so NewHashByID isn't asked for the unknown ID 0.
CertFingerprints::CertFingerprints(const certListOpts& opts)
    : base64_(opts.CertHashEncoding == "BASE64") {
  validateCertListFlags(opts);
  hash_ = pkg::crypto::NewHashByID(hashID(opts.CertHashAlg));
}

void CertFingerprints::Map(api::types::Certificate& certificate) {
  // The hash object is shared between calls; without the reset a second fingerprint would also
  // cover the first certificate.
  hash_->Reset();
  hash_->Write(certificate.Cert);
  const std::string sum = hash_->Sum();
  // A SHA1 sum is 20 raw bytes, so HEX gives 40 characters.
  certificate.CertFingerprint = base64_ ? base::base64Encode(sum) : base::hexEncode(sum);
}

// For a single certificate; a loop should keep one CertFingerprints instead of building a hash
// each time.
void mapCertFingerprintFromCert(const certListOpts& opts, api::types::Certificate& certificate) {
  CertFingerprints(opts).Map(certificate);
}

}  // namespace keyvera::cli::command::certificate
