// The Linux store: generic credentials kept as items of the Secret Service (gnome-keyring,
// KWallet and others), which encrypts them at rest. One item per entry, with the attributes
//   xdg:schema  = kSchemaName, so only our items are ever listed
//   target      = the target name
//   user        = the user name
//   persist     = session | local_machine | enterprise
//   attr.<kw>   = the value of the entry's attribute <kw>
// and the blob as the item's secret. Session entries go to the session collection, all others to
// the default collection.
//
// libsecret (and glib, gio and the rest beneath it) is loaded only when a call needs the store,
// so a run that takes its secrets from elsewhere never loads it or talks to D-Bus; nor does a
// call made where no session bus can be found. The headers give the types; every function comes
// from the loaded library.

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/utf8.hpp"
#include "platform/credstore/credstore.hpp"

namespace keyvera::platform::credstore {

namespace {

constexpr const char* kSchemaName = "com.corvane.keyvera.GenericCredential";
constexpr const char* kSchemaKey = "xdg:schema";
constexpr const char* kTargetKey = "target";
constexpr const char* kUserKey = "user";
constexpr const char* kPersistKey = "persist";
constexpr std::string_view kAttributePrefix = "attr.";

// Every function of libsecret and glib that the store calls.
#define KEYVERA_SECRET_FUNCTIONS(X) \
  X(secret_service_get_sync)        \
  X(secret_service_store_sync)      \
  X(secret_service_search_sync)     \
  X(secret_value_new)               \
  X(secret_value_get)               \
  X(secret_value_unref)             \
  X(secret_item_get_attributes)     \
  X(secret_item_get_secret)         \
  X(secret_item_delete_sync)        \
  X(g_error_free)                   \
  X(g_object_unref)                 \
  X(g_list_free_full)               \
  X(g_str_hash)                     \
  X(g_str_equal)                    \
  X(g_hash_table_new_full)          \
  X(g_hash_table_insert)            \
  X(g_hash_table_unref)             \
  X(g_hash_table_iter_init)         \
  X(g_hash_table_iter_next)

// The loaded library and its functions. The library stays mapped once loaded (RTLD_NODELETE):
// glib keeps threads and type registrations that must outlive any handle.
class SecretLibrary {
 public:
  explicit SecretLibrary(const std::string& soname)
      : handle_(::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) {
      throw base::Error(base::sprintf(
          "the Secret Service library %s could not be loaded (is libsecret installed?): %s", soname,
          lastError()));
    }
#define KEYVERA_RESOLVE(name) resolve(#name, name);
    KEYVERA_SECRET_FUNCTIONS(KEYVERA_RESOLVE)
#undef KEYVERA_RESOLVE
  }
  ~SecretLibrary() {
    ::dlclose(handle_);
  }
  SecretLibrary(const SecretLibrary&) = delete;
  SecretLibrary& operator=(const SecretLibrary&) = delete;

#define KEYVERA_DECLARE(name) decltype(&::name) name = nullptr;
  KEYVERA_SECRET_FUNCTIONS(KEYVERA_DECLARE)
#undef KEYVERA_DECLARE

 private:
  static std::string lastError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
  }

  template <class Function>
  void resolve(const char* name, Function*& slot) {
    slot = reinterpret_cast<Function*>(::dlsym(handle_, name));
    if (slot == nullptr) {
      const std::string error = lastError();
      ::dlclose(handle_);
      throw base::Error(
          base::sprintf("the Secret Service library lacks the function %s: %s", name, error));
    }
  }

  void* handle_;
};

#undef KEYVERA_SECRET_FUNCTIONS

// Owners of what the library hands out; each releases through the library's own function.
template <class T, auto Release>
struct Releaser {
  const SecretLibrary* lib;
  void operator()(T* object) const { (lib->*Release)(object); }
};
using ErrorPtr = std::unique_ptr<GError, Releaser<GError, &SecretLibrary::g_error_free>>;
using ServicePtr = std::unique_ptr<SecretService, Releaser<void, &SecretLibrary::g_object_unref>>;
using HashTablePtr =
    std::unique_ptr<GHashTable, Releaser<GHashTable, &SecretLibrary::g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, Releaser<void, &SecretLibrary::secret_value_unref>>;

// The items of a search; owns the list and a reference to each item.
class ItemList {
 public:
  ItemList(const SecretLibrary& lib, GList* list) : lib_(lib), list_(list) {}
  ~ItemList() { lib_.g_list_free_full(list_, lib_.g_object_unref); }
  ItemList(ItemList&& other) noexcept
      : lib_(other.lib_), list_(std::exchange(other.list_, nullptr)) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  std::vector<SecretItem*> Items() const {
    std::vector<SecretItem*> items;
    for (GList* node = list_; node != nullptr; node = node->next) {
      items.push_back(static_cast<SecretItem*>(node->data));
    }
    return items;
  }

 private:
  const SecretLibrary& lib_;
  GList* list_;
};

std::string errorMessage(const ErrorPtr& error) {
  return error && error->message != nullptr ? error->message : "unknown error";
}

// Secret Service attributes are UTF-8 texts; anything else would be rejected half-way.
void requireText(std::string_view what, std::string_view text) {
  if (!base::utf8::valid(text) || text.find('\0') != std::string_view::npos) {
    throw base::Error(base::sprintf("%s is not UTF-8 text without NUL characters", what));
  }
}

std::string_view persistWord(Persist persist) {
  switch (persist) {
    case Persist::kSession:
      return "session";
    case Persist::kEnterprise:
      return "enterprise";
    case Persist::kLocalMachine:
      break;
  }
  return "local_machine";
}

Persist persistFromWord(std::string_view word) {
  if (word == "session") {
    return Persist::kSession;
  }
  if (word == "enterprise") {
    return Persist::kEnterprise;
  }
  return Persist::kLocalMachine;
}

using AttributeMap = std::map<std::string, std::string>;

AttributeMap entryAttributes(const Credential& credential) {
  requireText("the target name", credential.TargetName);
  requireText("the user name", credential.UserName);
  AttributeMap attributes{{kSchemaKey, kSchemaName},
                          {kTargetKey, credential.TargetName},
                          {kUserKey, credential.UserName},
                          {kPersistKey, std::string(persistWord(credential.Persistence))}};
  for (const auto& attribute : credential.Attributes) {
    requireText("an attribute keyword", attribute.Keyword);
    requireText(base::sprintf("the value of the attribute %q", attribute.Keyword), attribute.Value);
    attributes[std::string(kAttributePrefix) + attribute.Keyword] = attribute.Value;
  }
  return attributes;
}

// glib finds the session bus through DBUS_SESSION_BUS_ADDRESS, else the per-user socket
// $XDG_RUNTIME_DIR/bus, else by starting a bus for the X11 display. Where none of these exists no
// Secret Service can answer, and saying so here spares loading some twenty libraries only to hear
// the same.
void requireSessionBus() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("DBUS_SESSION_BUS_ADDRESS") || set("DISPLAY")) {
    return;
  }
  if (set("XDG_RUNTIME_DIR")) {
    struct stat info {};
    const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      return;
    }
  }
  throw base::Error(
      "no Secret Service is reachable on the session bus (is a keyring daemon running and "
      "unlocked?): no session bus is known (DBUS_SESSION_BUS_ADDRESS is not set)");
}

// One connection to the service, for the length of one store operation.
class Connection {
 public:
  // The bus is looked for before the library is loaded.
  explicit Connection(const std::string& library)
      : lib_((requireSessionBus(), library)), service_(connect()) {}

  // Creates the item, or updates the one with exactly these attributes in the collection.
  void Store(const AttributeMap& attributes, const char* collection, const std::string& label,
             const std::string& secret) {
    HashTablePtr table = toHashTable(attributes);
    const bool text = base::utf8::valid(secret) && secret.find('\0') == std::string::npos;
    ValuePtr value(lib_.secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                         text ? "text/plain" : "application/octet-stream"),
                   {&lib_});
    GError* raw = nullptr;
    if (!lib_.secret_service_store_sync(service_.get(), nullptr, table.get(), collection,
                                        label.c_str(), value.get(), nullptr, &raw)) {
      ErrorPtr error(raw, {&lib_});
      throw base::Error(base::sprintf("the Secret Service could not save the credential %q: %s",
                                      label, errorMessage(error)));
    }
  }

  // Our items, all of them or those of one target name; locked collections are unlocked on the
  // way, which may prompt the user.
  ItemList Search(std::optional<std::string_view> targetName, bool loadSecrets) {
    AttributeMap attributes{{kSchemaKey, kSchemaName}};
    if (targetName) {
      requireText("the target name", *targetName);
      attributes[kTargetKey] = std::string(*targetName);
    }
    HashTablePtr table = toHashTable(attributes);
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (loadSecrets) {
      flags |= SECRET_SEARCH_LOAD_SECRETS;
    }
    GError* raw = nullptr;
    GList* list = lib_.secret_service_search_sync(
        service_.get(), nullptr, table.get(), static_cast<SecretSearchFlags>(flags), nullptr, &raw);
    ItemList items(lib_, list);
    if (raw != nullptr) {
      ErrorPtr error(raw, {&lib_});
      throw base::Error(
          base::sprintf("the Secret Service could not list credentials: %s", errorMessage(error)));
    }
    return items;
  }

  AttributeMap Attributes(SecretItem* item) const {
    AttributeMap attributes;
    HashTablePtr table(lib_.secret_item_get_attributes(item), {&lib_});
    if (!table) {
      return attributes;
    }
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    lib_.g_hash_table_iter_init(&iter, table.get());
    while (lib_.g_hash_table_iter_next(&iter, &key, &value)) {
      attributes.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
    }
    return attributes;
  }

  Credential ToCredential(SecretItem* item) const {
    AttributeMap attributes = Attributes(item);
    Credential credential;
    credential.TargetName = attributes[kTargetKey];
    credential.UserName = attributes[kUserKey];
    credential.Persistence = persistFromWord(attributes[kPersistKey]);
    for (const auto& [key, value] : attributes) {
      if (key.size() > kAttributePrefix.size() && key.starts_with(kAttributePrefix)) {
        credential.Attributes.push_back({key.substr(kAttributePrefix.size()), value});
      }
    }
    ValuePtr value(lib_.secret_item_get_secret(item), {&lib_});
    if (!value) {
      throw base::Error(base::sprintf("the credential %q is locked in the Secret Service",
                                      credential.TargetName));
    }
    gsize length = 0;
    const gchar* data = lib_.secret_value_get(value.get(), &length);
    credential.Blob.assign(data, length);
    return credential;
  }

  void Delete(SecretItem* item, std::string_view targetName) const {
    GError* raw = nullptr;
    if (!lib_.secret_item_delete_sync(item, nullptr, &raw)) {
      ErrorPtr error(raw, {&lib_});
      throw base::Error(base::sprintf("the Secret Service could not delete the credential %q: %s",
                                      targetName, errorMessage(error)));
    }
  }

 private:
  ServicePtr connect() const {
    GError* raw = nullptr;
    ServicePtr service(lib_.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw),
                       {&lib_});
    if (!service) {
      ErrorPtr error(raw, {&lib_});
      throw base::Error(base::sprintf(
          "no Secret Service is reachable on the session bus (is a keyring daemon running and "
          "unlocked?): %s",
          errorMessage(error)));
    }
    return service;
  }

  // A table that points into `attributes`, which must outlive it.
  HashTablePtr toHashTable(const AttributeMap& attributes) const {
    HashTablePtr table(
        lib_.g_hash_table_new_full(lib_.g_str_hash, lib_.g_str_equal, nullptr, nullptr), {&lib_});
    for (const auto& [key, value] : attributes) {
      lib_.g_hash_table_insert(table.get(), const_cast<char*>(key.c_str()),
                               const_cast<char*>(value.c_str()));
    }
    return table;
  }

  SecretLibrary lib_;
  ServicePtr service_;
};

class SecretServiceStore : public Store {
 public:
  explicit SecretServiceStore(std::string library) : library_(std::move(library)) {}

  void Write(const Credential& credential) override {
    const AttributeMap attributes = entryAttributes(credential);
    Connection connection(library_);
    // Items of this target that another user name, persistence or attribute set left behind go
    // first, so that the target ends with one entry. The item with exactly our attributes is the
    // service's to replace in place: deleting it, before or after, would race with a concurrent
    // write of the same entry and could leave none.
    ItemList existing = connection.Search(credential.TargetName, false);
    for (SecretItem* item : existing.Items()) {
      if (connection.Attributes(item) != attributes) {
        connection.Delete(item, credential.TargetName);
      }
    }
    const char* collection = credential.Persistence == Persist::kSession
                                 ? SECRET_COLLECTION_SESSION
                                 : SECRET_COLLECTION_DEFAULT;
    connection.Store(attributes, collection, credential.TargetName, credential.Blob);
  }

  Credential Read(std::string_view targetName) override {
    Connection connection(library_);
    ItemList items = connection.Search(targetName, true);
    std::vector<SecretItem*> found = items.Items();
    if (found.empty()) {
      throw NotFound(targetName);
    }
    return connection.ToCredential(found.front());
  }

  std::vector<Credential> Enumerate() override {
    Connection connection(library_);
    ItemList items = connection.Search(std::nullopt, true);
    std::vector<Credential> credentials;
    for (SecretItem* item : items.Items()) {
      credentials.push_back(connection.ToCredential(item));
    }
    return credentials;
  }

  void Delete(std::string_view targetName) override {
    Connection connection(library_);
    ItemList items = connection.Search(targetName, false);
    std::vector<SecretItem*> found = items.Items();
    if (found.empty()) {
      throw NotFound(targetName);
    }
    for (SecretItem* item : found) {
      connection.Delete(item, targetName);
    }
  }

 private:
  std::string library_;
};

}  // namespace

std::shared_ptr<Store> SystemStore() {
  return SecretServiceStoreFrom("libsecret-1.so.0");
}

std::shared_ptr<Store> SecretServiceStoreFrom(std::string library) {
  return std::make_shared<SecretServiceStore>(std::move(library));
}

}  // namespace keyvera::platform::credstore
