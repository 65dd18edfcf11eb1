#pragma once

#include <string>

#include "base/error.hpp"

namespace keyvera::cli {

// Ends the program with a given exit status once the stack has unwound, so that every temporary
// made so far is removed first. The command has already said what happened; the root prints
// nothing for it.
class ExitStatus : public base::Error {
 public:
  explicit ExitStatus(int status)
      : base::Error("exit status " + std::to_string(status)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace keyvera::cli
