#include "pkgseal/program.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/ossl.hpp"
#include "base/sprintf.hpp"
#include "pkgseal/dsig/signature.hpp"
#include "pkgseal/opc/package.hpp"
#include "pkgseal/opc/partname.hpp"
#include "pkgseal/parser.hpp"
#include "platform/certstore/certstore.hpp"
#include "platform/certstore/properties.hpp"
#include "platform/keyprovider/keyprovider.hpp"

namespace keyvera::pkgseal {

namespace fs = std::filesystem;
namespace certstore = platform::certstore;

namespace {

constexpr const char* kStoreName = "MY";

bool fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// Certificate files are small; anything larger is not one.
constexpr std::size_t kMaxCertificateFileBytes = 16u << 20;

// The first certificate of a PEM file, or a DER certificate; nullopt when the bytes are neither.
std::optional<std::string> parseCertificateFile(const std::string& bytes) {
  base::ossl::Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  base::ossl::X509Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                : nullptr);
  if (cert) {
    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    if (length <= 0) {
      return std::nullopt;
    }
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
  }
  try {
    return certstore::CertContext::parse(bytes).der();
  } catch (const certstore::StoreError&) {
    return std::nullopt;
  }
}

// The relationships parts that are not signed by their bytes: the package's own (its
// relationships are signed through the selectors instead, and signing adds the origin
// relationship to it) and the origin part's (every later signing adds to it). All other parts,
// earlier signatures and their certificate relationships included, never change when the package
// is signed again, so every signature keeps verifying.
std::vector<std::string> partsToSign(const opc::Package& package) {
  std::string packageRelationships = opc::partNameKey(opc::relationshipsPartName("/"));
  std::string origin = dsig::originPartName(package);
  std::string originRelationships =
      origin.empty() ? "" : opc::partNameKey(opc::relationshipsPartName(origin));
  std::vector<std::string> parts;
  for (const auto& name : package.partNames()) {
    std::string key = opc::partNameKey(name);
    if (key == packageRelationships ||
        (!originRelationships.empty() && key == originRelationships)) {
      continue;
    }
    parts.push_back(name);
  }
  return parts;
}

// The key of the store entry with the certificate's thumbprint, through its provider.
std::unique_ptr<platform::keyprovider::Key> keyForCertificate(const certstore::CertContext& cert) {
  std::optional<std::string> blob = cert.property(certstore::kKeyProvInfoPropId);
  if (!blob) {
    auto store = certstore::openSystemStore(certstore::Location::kCurrentUser, kStoreName, true);
    auto found = store->findByThumbprint(cert.thumbprint());
    if (found.empty()) {
      throw base::Error(base::sprintf(
          "no private key for the certificate %s: it is not in the current user's %s store",
          cert.thumbprint(), kStoreName));
    }
    blob = found.front().property(certstore::kKeyProvInfoPropId);
  }
  if (!blob) {
    throw base::Error(base::sprintf(
        "no private key for the certificate %s: the store entry names no key provider",
        cert.thumbprint()));
  }
  auto info = certstore::decodeKeyProvInfo(*blob);
  if (!info) {
    throw base::Error(base::sprintf(
        "no private key for the certificate %s: the key provider information is malformed",
        cert.thumbprint()));
  }
  return platform::keyprovider::OpenKey(*info);
}

}  // namespace

Program::Program(std::ostream& out, std::ostream& err, base::Clock clock)
    : out_(out), err_(err), clock_(std::move(clock)) {}

int Program::Main(const std::vector<std::string>& args) {
  ParseResult parsed = ParseArguments(args, ConsoleWidth());
  if (auto* sign = std::get_if<SignOptions>(&parsed.options)) {
    return Sign(*sign);
  }
  if (auto* verify = std::get_if<VerifyOptions>(&parsed.options)) {
    return Verify(*verify);
  }
  err_ << parsed.message;
  err_.flush();
  return 1;
}

int Program::Sign(const SignOptions& options) {
  if (!fileExists(options.File)) {
    out_ << base::sprintf("File: %s does not exist\n", options.File);
    return 1;
  }
  if (!options.CertFile.empty() && !options.CertSha1FP.empty()) {
    out_ << "Provide either of cert-file or cert-sha1-fp option but not both\n";
    return 1;
  }
  std::optional<certstore::CertContext> cert;
  if (!options.CertFile.empty()) {
    if (!fileExists(options.CertFile)) {
      out_ << base::sprintf("Given cert-file: %s does not exist\n", options.CertFile);
      return 1;
    }
    std::string bytes;
    try {
      bytes = base::readRegularFile(options.CertFile, kMaxCertificateFileBytes);
    } catch (const base::Error& e) {
      out_ << base::sprintf("Given cert-file: %s could not be read: %s\n", options.CertFile,
                            e.what());
      return 1;
    }
    auto der = parseCertificateFile(bytes);
    if (!der) {
      out_ << base::sprintf("Given cert-file: %s could not be read as a certificate\n",
                            options.CertFile);
      return 1;
    }
    cert = certstore::CertContext::parse(*der);
  } else {
    if (options.CertSha1FP.empty()) {
      out_ << "Provide either of cert-file or cert-sha1-fp option\n";
      return 1;
    }
    try {
      auto store = certstore::openSystemStore(certstore::Location::kCurrentUser, kStoreName, true);
      auto found = store->findByThumbprint(options.CertSha1FP);
      if (!found.empty()) {
        cert = found.front();
      }
    } catch (const std::exception& e) {
      out_ << base::sprintf("Certificate store (CurrentUser) could not be read: %s\n", e.what());
      return 1;
    }
    if (!cert) {
      out_ << base::sprintf(
          "No certificate found on Windows store (CurrentUser) for given cert-sha1-fp: %s\n",
          options.CertSha1FP);
      return 1;
    }
  }

  std::unique_ptr<opc::Package> package;
  try {
    package = opc::Package::open(options.File, opc::OpenMode::kReadWrite);
  } catch (const std::exception& e) {
    out_ << base::sprintf("File: %s could not be opened as a package: %s\n", options.File,
                          e.what());
    return 1;
  }

  try {
    dsig::SignRequest request;
    request.certificateDer = cert->der();
    request.digestMethod = options.DigestAlg;
    request.parts = partsToSign(*package);
    for (const auto& r : package->relationships("/")) {
      request.packageRelationshipSelectors.push_back(dsig::RelationshipSelector{true, r.type});
    }
    request.signatureId = "SignatureIdValue";
    request.signingTime = clock_();
    std::shared_ptr<platform::keyprovider::Key> key;
    request.signer = [&](std::string_view hash, std::string_view digest) {
      if (!key) {
        key = keyForCertificate(*cert);
      }
      return key->signDigest(hash, digest);
    };
    dsig::Sign(*package, request);
  } catch (const std::exception& e) {
    out_ << base::sprintf("Signing failed due to Exception : \n %s\n", e.what());
    return 1;
  }

  try {
    package->save();
  } catch (const std::exception& e) {
    out_ << base::sprintf("File: %s could not be saved: %s\n", options.File, e.what());
    return 1;
  }
  out_ << "File successfully signed.\n";
  return 0;
}

int Program::Verify(const VerifyOptions& options) {
  if (!fileExists(options.File)) {
    out_ << base::sprintf("File: %s does not exist\n", options.File);
    return 1;
  }
  std::unique_ptr<opc::Package> package;
  std::vector<std::string> signatures;
  try {
    package = opc::Package::open(options.File, opc::OpenMode::kRead);
    signatures = dsig::signatureParts(*package);
  } catch (const std::exception& e) {
    out_ << base::sprintf("File: %s could not be opened as a package: %s\n", options.File,
                          e.what());
    return 1;
  }
  if (signatures.empty()) {
    out_ << base::sprintf("File: %s is not signed\n", options.File);
    return 1;
  }
  dsig::VerifyResult result = dsig::VerifyResult::kSuccess;
  for (const auto& part : signatures) {
    dsig::VerifyResult one = dsig::verifySignature(*package, part);
    if (one != dsig::VerifyResult::kSuccess) {
      result = one;
    }
  }
  out_ << base::sprintf("Verify status: %s, Signature count: %d\n", dsig::resultName(result),
                        signatures.size());
  return result == dsig::VerifyResult::kSuccess ? 0 : 1;
}

}  // namespace keyvera::pkgseal
