#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/certstore/certstore.hpp"

// The certificate-store access of certsync and certdesync: one certificate context (`Cert`), one
// open store (`CertStore`), and failures that carry the store's code.
namespace keyvera::cli::command::windows::certsync {

// A failed store operation: its message and the code the store gave, shown as "%s: %X".
class Error : public base::Error {
 public:
  Error(std::string msg, std::uint32_t code);
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

// SHA-1 of the DER bytes, 40 lower-case hexadecimal digits.
std::string Thumbprint(std::string_view der);

class Cert {
 public:
  explicit Cert(platform::certstore::CertContext context) : pCert(std::move(context)) {}

  // The property's bytes.
  std::string GetProperty(std::uint32_t propertyId) const;
  // The alias as the entry's friendly name.
  void SetCertFriendlyName(const std::string& alias);
  // Binds the entry to the service's key storage provider with the alias as key container.
  void SetProvider(const std::string& alias);

  platform::certstore::CertContext pCert;
};

// A certificate context made from a copy of the DER bytes.
Cert ParseCert(std::string_view der);

class CertStore {
 public:
  explicit CertStore(std::unique_ptr<platform::certstore::CertStore> store)
      : hStore(std::move(store)) {}

  // Every certificate with that SHA-1 thumbprint; a text that is not hexadecimal finds nothing.
  std::vector<Cert> FindByThumb(std::string_view thumbprint) const;
  void DeleteCert(const Cert& cert);
  // Adds the certificate with its properties, replacing an equal one.
  void Add(const Cert& cert);
  // Removes every entry bound to one of the service's key storage providers; what it cannot
  // do is printed and the walk goes on.
  void RemoveAllCerts(std::ostream& out, std::ostream& err);
  // Gathers the changes until EndBatch() (or its destruction while an error unwinds), so that
  // they are flushed to disk together.
  std::unique_ptr<platform::certstore::CertStore::Batch> BeginBatch();
  void EndBatch(platform::certstore::CertStore::Batch& batch);

  std::unique_ptr<platform::certstore::CertStore> hStore;
};

// The personal system store of the current user or of the local machine, opened for changes.
CertStore SystemStore(const std::string& name);
CertStore LocalMachineStore(const std::string& name);

// The store named by the --store word: "user" or "system".
CertStore OpenStore(const std::string& store);

// The provider name of the entry's key-provider information; empty when it cannot be read (the
// lines printed on `out` say why when the property is missing).
std::string getKeyProviderNameForCert(const Cert& cert, std::ostream& out);

}  // namespace keyvera::cli::command::windows::certsync
