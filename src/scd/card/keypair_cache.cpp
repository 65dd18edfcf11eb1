/*
 * Keeps the fetched keypairs in two maps that share the same objects, one by alias and one by
 * keygrip. Load fills them from the loader, and the lookups hand out shared pointers that stay
 * valid when a later load replaces an entry.
 */
#include "scd/card/keypair_cache.hpp"

#include "scd/assuan/server/server.hpp"

namespace keyvera::scd::card {

void KeypairCache::Load(bool force) {
  // The check is made under the lock, so two sessions that find the cache empty load it once.
  std::lock_guard guard(mutex_);
  // An empty answer from the loader leaves the table empty, so the next call fetches again.
  if (!byAlias_.empty() && !force) {
    return;
  }
  std::vector<api::types::GPGKeypair> keypairs;
  try {
    // Runs with the lock held, so lookups wait for the fetch; a throw leaves both tables as they
    // were.
    keypairs = loader_();
  } catch (const std::exception& e) {
    assuan::server::Trace().Printf("failed to fetch GPG keypairs from QVK: %v", e);
    throw;
  }
  for (auto& keypair : keypairs) {
    auto shared = std::make_shared<const api::types::GPGKeypair>(std::move(keypair));
    byAlias_[shared->Alias] = shared;
    byKeygrip_[shared->KeyGrip] = shared;
  }
}

// Takes no lock itself: the caller must hold it.
KeypairPtr KeypairCache::find(const Table& table, const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) {
    return nullptr;
  }
  return it->second;
}

KeypairPtr KeypairCache::ByAlias(const std::string& alias) const {
  std::lock_guard guard(mutex_);
  return find(byAlias_, alias);
}

KeypairPtr KeypairCache::ByKeygripOrAlias(const std::string& reference) const {
  std::lock_guard guard(mutex_);
  if (auto hit = find(byKeygrip_, reference)) {
    return hit;
  }
  return find(byAlias_, reference);
}

std::vector<std::pair<std::string, KeypairPtr>> KeypairCache::ByKeygrip() const {
  std::lock_guard guard(mutex_);
  std::vector<std::pair<std::string, KeypairPtr>> out;
  out.reserve(byKeygrip_.size());
  for (const auto& [grip, keypair] : byKeygrip_) {
    out.emplace_back(grip, keypair);
  }
  return out;
}

}  // namespace keyvera::scd::card
