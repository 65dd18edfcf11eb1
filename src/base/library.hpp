#pragma once

#include <memory>
#include <string>

// A shared library opened at run time, by a program that needs it on some of its paths only.
namespace keyvera::base {

class LoadedLibrary {
 public:
  // dlopen(name, flags). Failures name the library by its kind ("HTTP library"): throws
  // base::Error "cannot load the <kind> <name>: <the loader's reason>".
  LoadedLibrary(std::string name, std::string kind, int flags);

  // The function `symbol` into `out`; throws base::Error "the <kind> <name> has no function
  // <symbol>".
  template <class Function>
  void resolve(const char* symbol, Function& out) const {
    out = reinterpret_cast<Function>(address(symbol));
  }

 private:
  void* address(const char* symbol) const;

  struct Closer {
    void operator()(void* handle) const;
  };
  std::string name_;
  std::string kind_;
  std::unique_ptr<void, Closer> handle_;
};

}  // namespace keyvera::base
