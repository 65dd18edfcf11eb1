#include "base/library.hpp"

#include <dlfcn.h>

#include <utility>

#include "base/error.hpp"
#include "base/sprintf.hpp"

namespace keyvera::base {

void LoadedLibrary::Closer::operator()(void* handle) const {
  dlclose(handle);
}

LoadedLibrary::LoadedLibrary(std::string name, std::string kind, int flags)
    : name_(std::move(name)), kind_(std::move(kind)), handle_(dlopen(name_.c_str(), flags)) {
  if (!handle_) {
    const char* why = dlerror();
    throw Error(
        sprintf("cannot load the %s %s: %s", kind_, name_, why != nullptr ? why : "unknown error"));
  }
}

void* LoadedLibrary::address(const char* symbol) const {
  void* found = dlsym(handle_.get(), symbol);
  if (found == nullptr) {
    throw Error(sprintf("the %s %s has no function %s", kind_, name_, symbol));
  }
  return found;
}

}  // namespace keyvera::base
