#include "cli/command/windows/certsync/store.hpp"

#include <openssl/sha.h>

#include "base/encoding.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "constants/constants.hpp"
#include "platform/certstore/properties.hpp"

namespace keyvera::cli::command::windows::certsync {

namespace certstore = platform::certstore;

namespace {

// The store's own code for a failure it reported; a general failure for anything else.
std::uint32_t codeOf(const std::exception& e) {
  if (const auto* store = base::findCause<certstore::StoreError>(e)) {
    return store->code();
  }
  return certstore::kErrorGenFailure;
}

// Runs `operation`; a failure becomes an Error with `message` and the failure's code.
template <class F>
auto withCode(const std::string& message, F operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    throw Error(message, codeOf(e));
  }
}

// Lines that tell of one entry go out in the order they were written, whichever stream.
void printErr(std::ostream& out, std::ostream& err, const std::string& line) {
  out.flush();
  err << line << std::flush;
}

}  // namespace

Error::Error(std::string msg, std::uint32_t code)
    : base::Error(base::sprintf("%s: %X", msg, code)), code_(code) {}

std::string Thumbprint(std::string_view der) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  return base::hexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string Cert::GetProperty(std::uint32_t propertyId) const {
  std::optional<std::string> blob = pCert.property(propertyId);
  if (!blob) {
    throw Error("Error getting cert context property size", certstore::kCryptENotFound);
  }
  return *blob;
}

void Cert::SetCertFriendlyName(const std::string& alias) {
  withCode("Error setting certificate context property friendlyName", [&] {
    pCert.setProperty(certstore::kFriendlyNamePropId, certstore::encodeFriendlyName(alias));
  });
}

void Cert::SetProvider(const std::string& alias) {
  withCode("Error setting provider info", [&] {
    certstore::KeyProvInfo info;
    info.containerName = alias;
    info.providerName = std::string(constants::kKeyStorageProviderName);
    info.providerType = 0;
    info.flags = 0;
    info.keySpec = certstore::kAtSignature;
    pCert.setProperty(certstore::kKeyProvInfoPropId, certstore::encodeKeyProvInfo(info));
  });
}

Cert ParseCert(std::string_view der) {
  return withCode("Error creating certficate context",
                  [&] { return Cert(certstore::CertContext::parse(std::string(der))); });
}

std::vector<Cert> CertStore::FindByThumb(std::string_view thumbprint) const {
  std::vector<Cert> found;
  for (certstore::CertContext& context : hStore->findByThumbprint(thumbprint)) {
    found.emplace_back(std::move(context));
  }
  return found;
}

void CertStore::DeleteCert(const Cert& cert) {
  withCode("Couldn't delete certificate from store", [&] { hStore->remove(cert.pCert); });
}

void CertStore::Add(const Cert& cert) {
  withCode("Couldn't add certificate to store",
           [&] { hStore->add(cert.pCert, certstore::AddDisposition::kReplaceExisting); });
}

std::unique_ptr<certstore::CertStore::Batch> CertStore::BeginBatch() {
  return withCode("Couldn't lock the certificate store", [&] { return hStore->beginBatch(); });
}

void CertStore::EndBatch(certstore::CertStore::Batch& batch) {
  withCode("Couldn't write the certificate store's changes", [&] { batch.end(); });
}

void CertStore::RemoveAllCerts(std::ostream& out, std::ostream& err) {
  // The walk holds its own copies, so deleting an entry does not disturb it.
  for (certstore::CertContext& context : hStore->enumerate()) {
    Cert cert(std::move(context));
    const std::string provider = getKeyProviderNameForCert(cert, out);
    if (provider.empty() || !constants::IsKeyStorageProviderName(base::trimSpace(provider))) {
      continue;
    }
    std::string friendlyName;
    try {
      friendlyName =
          certstore::decodeFriendlyName(cert.GetProperty(certstore::kFriendlyNamePropId));
    } catch (const Error&) {
      printErr(out, err, "error in getting cert property from cert context for a certificate\n");
    }
    out << base::sprintf("desyncing cert with friendly name: %v\n", friendlyName);
    try {
      DeleteCert(cert);
    } catch (const Error& e) {
      printErr(out, err,
               base::sprintf("error in deleting cert with friendly name:%v from cert store: %+v\n",
                             friendlyName, e.what()));
    }
  }
}

CertStore SystemStore(const std::string& name) {
  return withCode("Error getting system cert store", [&] {
    return CertStore(certstore::openSystemStoreForChanges(certstore::Location::kCurrentUser, name));
  });
}

CertStore LocalMachineStore(const std::string& name) {
  return withCode("Error getting system cert store", [&] {
    return CertStore(
        certstore::openSystemStoreForChanges(certstore::Location::kLocalMachine, name));
  });
}

CertStore OpenStore(const std::string& store) {
  if (store != "user" && store != "system") {
    throw base::Error("only user|system allowed for store");
  }
  try {
    return store == "user" ? SystemStore("my") : LocalMachineStore("my");
  } catch (const Error&) {
    throw base::Error("error occured while trying to access certStore", std::current_exception());
  }
}

std::string getKeyProviderNameForCert(const Cert& cert, std::ostream& out) {
  std::optional<std::string> blob = cert.pCert.property(certstore::kKeyProvInfoPropId);
  if (!blob) {
    out << "Memory allocation failed for getting KeyProvider size\n";
    return {};
  }
  std::optional<certstore::KeyProvInfo> info = certstore::decodeKeyProvInfo(*blob);
  return info ? info->providerName : std::string();
}

}  // namespace keyvera::cli::command::windows::certsync
