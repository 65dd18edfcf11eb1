#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// Generic credentials of the current user, in the shape of the Windows Credential Manager: an
// entry is found by its target name, writing replaces the entry of the same target, and a missing
// entry is reported as NotFound. The commands see only this interface.
namespace keyvera::platform::credstore {

// How long an entry lives: for the logon session, on this computer across logons, or roaming.
enum class Persist { kSession, kLocalMachine, kEnterprise };

// One application-defined attribute of an entry; the value is bytes.
struct Attribute {
  std::string Keyword;
  std::string Value;

  bool operator==(const Attribute&) const = default;
};

struct Credential {
  std::string TargetName;
  std::string UserName;
  // The secret (the credential blob). Never logged, never part of an error text.
  std::string Blob;
  Persist Persistence = Persist::kLocalMachine;
  std::vector<Attribute> Attributes;

  // The attribute with this keyword, or nullptr.
  const Attribute* FindAttribute(std::string_view keyword) const;
};

// Thrown when no entry has the wanted target name.
class NotFound : public base::Error {
 public:
  explicit NotFound(std::string_view targetName);
};

class Store {
 public:
  virtual ~Store() = default;

  // Creates the entry, or replaces the one with the same target name.
  virtual void Write(const Credential& credential) = 0;
  // The entry with exactly this target name; throws NotFound when there is none.
  virtual Credential Read(std::string_view targetName) = 0;
  // Every entry of the user, in the store's order; empty when the store holds none.
  virtual std::vector<Credential> Enumerate() = 0;
  // Removes the entry with this target name; throws NotFound when there is none.
  virtual void Delete(std::string_view targetName) = 0;
};

// The operating system's store: on Linux the Secret Service of the session bus. Loads libsecret
// and connects on each call, so building it never fails and a run that never asks the store never
// loads the library; a call without the library or a reachable service throws base::Error.
std::shared_ptr<Store> SystemStore();
// The same store over the libsecret of that file name (SystemStore's is "libsecret-1.so.0").
std::shared_ptr<Store> SecretServiceStoreFrom(std::string library);

}  // namespace keyvera::platform::credstore
