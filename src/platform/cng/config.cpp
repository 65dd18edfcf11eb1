#include "platform/cng/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>

#include "base/files.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "platform/certstore/paths.hpp"

namespace keyvera::platform::cng {

namespace fs = std::filesystem;

namespace {

// One line per provider: name, image and the interface ids (hexadecimal, comma separated),
// separated by tabs. Names and images hold no tab or line feed (refused on registration).
struct Entry {
  std::string name;
  std::string image;
  std::vector<std::uint32_t> interfaces;
};

NtStatus statusFromErrno(int err) {
  return err == EACCES || err == EPERM || err == EROFS ? kStatusAccessDenied : kStatusUnsuccessful;
}

class Lock {
 public:
  Lock(const fs::path& file, bool exclusive) {
    // Readable by all: every user's signing reads the machine's configuration.
    fd_ = ::open(file.c_str(), (exclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
    } else {
      err_ = errno;
    }
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool held() const { return fd_ >= 0; }
  int error() const { return err_; }

 private:
  int fd_ = -1;
  int err_ = 0;
};

// The configuration files are a few lines each.
constexpr std::size_t kMaxConfigBytes = 1u << 20;

// A missing file reads as empty; one that cannot be read is a failure, never an empty
// configuration.
NtStatus readLines(const fs::path& file, std::vector<std::string>& lines) {
  lines.clear();
  std::string text;
  try {
    text = base::readRegularFile(file.string(), kMaxConfigBytes);
  } catch (const base::FileError& e) {
    return e.errorNumber() == ENOENT ? kStatusSuccess : statusFromErrno(e.errorNumber());
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(std::move(line));
  }
  return kStatusSuccess;
}

NtStatus readEntries(std::vector<Entry>& entries) {
  entries.clear();
  std::vector<std::string> lines;
  NtStatus status = readLines(configFile(), lines);
  for (const auto& line : lines) {
    auto fields = base::split(line, "\t");
    if (fields.size() != 3 || fields[0].empty()) {
      continue;
    }
    Entry e{fields[0], fields[1], {}};
    for (const auto& id : base::split(fields[2], ",")) {
      if (!id.empty()) {
        e.interfaces.push_back(static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 16)));
      }
    }
    entries.push_back(std::move(e));
  }
  return status;
}

NtStatus writeAtomically(const fs::path& file, const std::string& text) {
  try {
    base::ReplacingFile out(file.string(), 0644);
    out.write(text);
    out.commit();
  } catch (const base::FileError& e) {
    return statusFromErrno(e.errorNumber());
  }
  return kStatusSuccess;
}

NtStatus writeEntries(const std::vector<Entry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    std::vector<std::string> ids;
    for (auto id : e.interfaces) {
      ids.push_back(base::sprintf("%08x", id));
    }
    text += e.name + "\t" + e.image + "\t" + base::join(ids, ",") + "\n";
  }
  return writeAtomically(configFile(), text);
}

// Context functions: one line each with table, context, interface (hexadecimal), function and
// then the providers in order, separated by tabs.
struct ContextFunction {
  std::uint32_t table = 0;
  std::string context;
  std::uint32_t interfaceId = 0;
  std::string function;
  std::vector<std::string> providers;
};

fs::path contextsFile() {
  return configFile().parent_path() / "contexts";
}

NtStatus readContextFunctions(std::vector<ContextFunction>& out) {
  out.clear();
  std::vector<std::string> lines;
  NtStatus status = readLines(contextsFile(), lines);
  for (const auto& line : lines) {
    auto fields = base::split(line, "\t");
    if (fields.size() < 4) {
      continue;
    }
    ContextFunction f;
    f.table = static_cast<std::uint32_t>(std::strtoul(fields[0].c_str(), nullptr, 10));
    f.context = fields[1];
    f.interfaceId = static_cast<std::uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 16));
    f.function = fields[3];
    f.providers.assign(fields.begin() + 4, fields.end());
    out.push_back(std::move(f));
  }
  return status;
}

NtStatus writeContextFunctions(const std::vector<ContextFunction>& functions) {
  std::string text;
  for (const auto& f : functions) {
    text += base::sprintf("%d\t%s\t%08x\t%s", f.table, f.context, f.interfaceId, f.function);
    for (const auto& p : f.providers) {
      text += "\t" + p;
    }
    text += "\n";
  }
  return writeAtomically(contextsFile(), text);
}

bool plainText(const std::string& text) {
  return text.find_first_of("\t\n\r") == std::string::npos;
}

// Reads one part of the configuration, changes it and writes it back, all under the lock.
template <class Items, class Read, class Write, class Change>
NtStatus changeLocked(Read read, Write write, Change change) {
  std::error_code ec;
  fs::create_directories(configFile().parent_path(), ec);
  if (ec) {
    return statusFromErrno(ec.value());
  }
  Lock lock(configFile().parent_path() / ".lock", true);
  if (!lock.held()) {
    return statusFromErrno(lock.error());
  }
  Items items;
  NtStatus status = read(items);
  if (status < 0) {
    return status;
  }
  status = change(items);
  if (status < 0) {
    return status;
  }
  return write(items);
}

template <class Change>
NtStatus changeEntries(Change change) {
  return changeLocked<std::vector<Entry>>([](auto& entries) { return readEntries(entries); },
                                          [](const auto& entries) { return writeEntries(entries); },
                                          change);
}

template <class Change>
NtStatus changeContextFunctions(Change change) {
  return changeLocked<std::vector<ContextFunction>>(
      [](auto& functions) { return readContextFunctions(functions); },
      [](const auto& functions) { return writeContextFunctions(functions); }, change);
}

ContextFunction* findFunction(std::vector<ContextFunction>& functions, std::uint32_t table,
                              const std::string& context, std::uint32_t interfaceId,
                              const std::string& function) {
  for (auto& f : functions) {
    if (f.table == table && f.context == context && f.interfaceId == interfaceId &&
        f.function == function) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

fs::path configFile() {
  return certstore::platformRoot(certstore::Location::kLocalMachine) / "cng" / "providers";
}

fs::path modulesDir() {
  return certstore::platformRoot(certstore::Location::kLocalMachine) / "cng" / "modules";
}

NtStatus RegisterProvider(const std::string& name, const ProviderRegistration& registration) {
  if (name.empty() || registration.image.empty() || !plainText(name) ||
      !plainText(registration.image)) {
    return kStatusInvalidParameter;
  }
  return changeEntries([&](std::vector<Entry>& entries) {
    Entry e{name, registration.image, {}};
    for (const auto& i : registration.interfaces) {
      e.interfaces.push_back(i.id);
    }
    for (auto& existing : entries) {
      if (existing.name == name) {
        existing = e;
        return kStatusSuccess;
      }
    }
    entries.push_back(std::move(e));
    return kStatusSuccess;
  });
}

NtStatus UnregisterProvider(const std::string& name) {
  return changeEntries([&](std::vector<Entry>& entries) {
    auto before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    return entries.size() == before ? kStatusNotFound : kStatusSuccess;
  });
}

NtStatus EnumRegisteredProviders(std::vector<std::string>& names) {
  names.clear();
  Lock lock(configFile().parent_path() / ".lock", false);
  std::vector<Entry> entries;
  NtStatus status = readEntries(entries);
  for (const auto& e : entries) {
    names.push_back(e.name);
  }
  return status;
}

NtStatus LookupProviderImage(const std::string& name, std::uint32_t interfaceId,
                             std::string& image) {
  Lock lock(configFile().parent_path() / ".lock", false);
  std::vector<Entry> entries;
  if (NtStatus status = readEntries(entries); status < 0) {
    return status;
  }
  for (const auto& e : entries) {
    if (e.name != name) {
      continue;
    }
    for (auto id : e.interfaces) {
      if (id == interfaceId) {
        image = e.image;
        return kStatusSuccess;
      }
    }
  }
  return kStatusNotFound;
}

}  // namespace keyvera::platform::cng

namespace keyvera::platform::cng {

NtStatus AddContextFunction(std::uint32_t table, const std::string& context,
                            std::uint32_t interfaceId, const std::string& function,
                            std::uint32_t position) {
  if (function.empty() || !plainText(context) || !plainText(function)) {
    return kStatusInvalidParameter;
  }
  return changeContextFunctions([&](std::vector<ContextFunction>& functions) {
    if (findFunction(functions, table, context, interfaceId, function) != nullptr) {
      return kStatusSuccess;
    }
    ContextFunction f{table, context, interfaceId, function, {}};
    auto at = position >= functions.size() ? functions.end()
                                           : functions.begin() + static_cast<long>(position);
    functions.insert(at, std::move(f));
    return kStatusSuccess;
  });
}

NtStatus AddContextFunctionProvider(std::uint32_t table, const std::string& context,
                                    std::uint32_t interfaceId, const std::string& function,
                                    const std::string& provider, std::uint32_t position) {
  if (provider.empty() || !plainText(provider)) {
    return kStatusInvalidParameter;
  }
  return changeContextFunctions([&](std::vector<ContextFunction>& functions) {
    ContextFunction* f = findFunction(functions, table, context, interfaceId, function);
    if (f == nullptr) {
      return kStatusNotFound;
    }
    if (std::find(f->providers.begin(), f->providers.end(), provider) != f->providers.end()) {
      return kStatusSuccess;
    }
    auto at = position >= f->providers.size() ? f->providers.end()
                                              : f->providers.begin() + static_cast<long>(position);
    f->providers.insert(at, provider);
    return kStatusSuccess;
  });
}

NtStatus RemoveContextFunctionProvider(std::uint32_t table, const std::string& context,
                                       std::uint32_t interfaceId, const std::string& function,
                                       const std::string& provider) {
  return changeContextFunctions([&](std::vector<ContextFunction>& functions) {
    ContextFunction* f = findFunction(functions, table, context, interfaceId, function);
    if (f == nullptr) {
      return kStatusNotFound;
    }
    auto it = std::find(f->providers.begin(), f->providers.end(), provider);
    if (it == f->providers.end()) {
      return kStatusNotFound;
    }
    f->providers.erase(it);
    return kStatusSuccess;
  });
}

NtStatus EnumContextFunctionProviders(std::uint32_t table, const std::string& context,
                                      std::uint32_t interfaceId, const std::string& function,
                                      std::vector<std::string>& providers) {
  providers.clear();
  Lock lock(configFile().parent_path() / ".lock", false);
  std::vector<ContextFunction> functions;
  if (NtStatus status = readContextFunctions(functions); status < 0) {
    return status;
  }
  ContextFunction* f = findFunction(functions, table, context, interfaceId, function);
  if (f == nullptr) {
    return kStatusNotFound;
  }
  providers = f->providers;
  return kStatusSuccess;
}

}  // namespace keyvera::platform::cng
