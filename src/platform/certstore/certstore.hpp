#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/certstore/paths.hpp"

// System certificate stores: named stores of the current user or the machine holding certificate
// contexts with properties. The file-backed store keeps one entry per SHA-1 thumbprint under the
// platform root; the memory store serves unit tests.
namespace keyvera::platform::certstore {

// Windows-style failure codes, so that messages built on them read the same on every platform.
inline constexpr std::uint32_t kErrorFileNotFound = 0x2;
inline constexpr std::uint32_t kErrorAccessDenied = 0x5;
inline constexpr std::uint32_t kErrorGenFailure = 0x1F;
inline constexpr std::uint32_t kErrorFileCorrupt = 0x570;
inline constexpr std::uint32_t kEInvalidArg = 0x80070057;
inline constexpr std::uint32_t kCryptENotFound = 0x80092004;
inline constexpr std::uint32_t kCryptEExists = 0x80092005;
inline constexpr std::uint32_t kCryptEAsn1BadTag = 0x8009310B;

class StoreError : public base::Error {
 public:
  StoreError(std::string message, std::uint32_t code)
      : base::Error(std::move(message)), code_(code) {}
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

// One certificate (its DER bytes) and its properties (id -> blob).
class CertContext {
 public:
  // Throws StoreError (kCryptEAsn1BadTag) when the bytes are not one X.509 certificate.
  static CertContext parse(std::string_view der);

  const std::string& der() const { return der_; }
  // SHA-1 of the DER bytes, 40 lower-case hexadecimal digits.
  const std::string& thumbprint() const { return thumbprint_; }

  std::optional<std::string> property(std::uint32_t id) const;
  void setProperty(std::uint32_t id, std::string blob);
  void removeProperty(std::uint32_t id);
  const std::map<std::uint32_t, std::string>& properties() const { return properties_; }

 private:
  std::string der_;
  std::string thumbprint_;
  std::map<std::uint32_t, std::string> properties_;
};

enum class AddDisposition {
  kReplaceExisting,  // an equal certificate is replaced, properties included
  kAddNew,           // an equal certificate makes the add fail (kCryptEExists)
  kUseExisting,      // an equal certificate stays as it is
};

class CertStore {
 public:
  // Changes made through the store while a batch is open reach the disk together when it ends,
  // at the cost of a few flushes instead of a few per entry. Each entry is still replaced whole:
  // after a crash it is either the old or the new one, and an add that fails leaves it as it
  // was. Entries added in a batch are seen by reads once it ends. Ending it reports what could
  // not be written; a batch destroyed without end() (while an error unwinds) still writes the
  // entries given to it, without a report.
  class Batch {
   public:
    virtual ~Batch() = default;
    virtual void end() {}
  };

  virtual ~CertStore() = default;

  // Every entry, ordered by thumbprint. An entry that cannot be read or is damaged is a
  // StoreError naming it (kErrorFileCorrupt for a damaged one), never skipped as if absent.
  virtual std::vector<CertContext> enumerate() const = 0;
  // Entries whose SHA-1 thumbprint is the hexadecimal text (either letter case); a text that is
  // not hexadecimal finds nothing. Validity is not considered: expired certificates are found.
  // Failures as for enumerate().
  virtual std::vector<CertContext> findByThumbprint(std::string_view hex) const = 0;
  virtual void add(const CertContext& cert, AddDisposition disposition) = 0;
  // Removes the entry with the certificate's thumbprint; kCryptENotFound when there is none.
  virtual void remove(const CertContext& cert) = 0;
  // One batch at a time per store, ended before the store is destroyed; the file-backed store holds
  // its lock until the batch ends, so other stores of the same folder wait for it. A store without
  // the costs has no batch.
  virtual std::unique_ptr<Batch> beginBatch() { return std::make_unique<Batch>(); }
};

// Opens the system store `name` (letter case does not matter: "my" and "MY" are one store).
// A read-only store refuses changes with kErrorAccessDenied; a store that does not exist yet
// reads as empty and is created by the first change.
std::unique_ptr<CertStore> openSystemStore(Location location, std::string_view name, bool readOnly);

// Opens the system store `name` for changes and makes sure at once that they can be made: a
// missing store is created, and one that the caller may not change fails here (kErrorAccessDenied
// for missing rights) rather than at the first change.
std::unique_ptr<CertStore> openSystemStoreForChanges(Location location, std::string_view name);

// A store held in memory only.
std::unique_ptr<CertStore> newMemoryStore();

}  // namespace keyvera::platform::certstore
