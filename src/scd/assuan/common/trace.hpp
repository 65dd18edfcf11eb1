#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/sprintf.hpp"
#include "pkg/logger/core.hpp"

namespace keyvera::scd::assuan::common {

// A plain line logger for the protocol trace: the prefix, the message and a line feed, without
// time or level, whatever the structured logger's level. Discards everything until pointed at an
// output. Each line is one write under the logger's lock.
class TraceLogger {
 public:
  TraceLogger();

  void SetOutput(std::shared_ptr<pkg::logger::Output> output, std::string prefix);

  // One line; a line feed is added unless the message ends with one.
  void Print(std::string_view message);
  template <class... Args>
  void Printf(std::string_view format, const Args&... args) {
    Print(base::sprintf(format, args...));
  }
  // The values' texts joined by blanks, as a println does.
  template <class... Args>
  void Println(const Args&... args) {
    std::string line;
    ((line += (line.empty() ? "" : " "), line += base::sprintf("%v", args)), ...);
    Print(line);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<pkg::logger::Output> output_;
  std::string prefix_;
};

// The trace logger of the pipe layer.
TraceLogger& Trace();

}  // namespace keyvera::scd::assuan::common
