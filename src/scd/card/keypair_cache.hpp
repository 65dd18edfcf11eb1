#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/types/gpg.hpp"

namespace keyvera::scd::card {

using KeypairPtr = std::shared_ptr<const api::types::GPGKeypair>;

// The GPG keypairs the card presents, by alias and by keygrip, shared by every session. Filled,
// refreshed and read under one lock; a reload adds and replaces entries and never drops any.
class KeypairCache {
 public:
  using Loader = std::function<std::vector<api::types::GPGKeypair>()>;
  explicit KeypairCache(Loader loader) : loader_(std::move(loader)) {}
  KeypairCache(const KeypairCache&) = delete;
  KeypairCache& operator=(const KeypairCache&) = delete;

  // Loads when the cache is empty or `force` is set; the loader's failure is logged and thrown.
  void Load(bool force);

  KeypairPtr ByAlias(const std::string& alias) const;
  // The keygrip table first, then the alias table.
  KeypairPtr ByKeygripOrAlias(const std::string& reference) const;
  // A copy of the keygrip table: keygrip and keypair.
  std::vector<std::pair<std::string, KeypairPtr>> ByKeygrip() const;

 private:
  using Table = std::map<std::string, KeypairPtr>;
  static KeypairPtr find(const Table& table, const std::string& key);

  Loader loader_;
  mutable std::mutex mutex_;
  Table byAlias_;
  Table byKeygrip_;
};

}  // namespace keyvera::scd::card
