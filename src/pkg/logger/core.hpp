#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"

// The structured logger core: levels, outputs and the text line format.
namespace keyvera::pkg::logger {

enum class Level { kPanic, kFatal, kError, kWarn, kInfo, kDebug, kTrace };

// The word a record prints: panic, fatal, error, warning, info, debug, trace.
std::string_view LevelName(Level level);
// Level words in any letter case: panic, fatal, error, warn or warning, info, debug, trace.
std::optional<Level> ParseLevel(std::string_view word);

// Fields of a record, kept sorted by name.
using Fields = std::map<std::string, std::string>;

// Where records go. A write either takes the whole line or reports why it could not.
class Output {
 public:
  virtual ~Output() = default;
  // Returns an empty text on success, otherwise the reason.
  virtual std::string Write(std::string_view line) = 0;
};

// An output on a file descriptor; owns (and closes) it when `owned`.
std::shared_ptr<Output> FdOutput(int fd, bool owned);
std::shared_ptr<Output> DiscardOutput();
std::shared_ptr<Output> StdoutOutput();
std::shared_ptr<Output> StderrOutput();

// One line: time, level, msg (left out when empty), then the fields by name; every value
// double-quoted with Go's escapes.
std::string FormatRecord(const base::CivilTime& time, Level level, std::string_view message,
                         const Fields& fields);

// Process-wide settings: level, output, clock. Writing a record is one call to the output under
// one lock, so records from several threads never interleave.
class Logger {
 public:
  Logger();

  void SetLevel(Level level);
  Level GetLevel() const;
  void SetOutput(std::shared_ptr<Output> output);
  // The output records go to, for writers that share it (protocol traces).
  std::shared_ptr<Output> GetOutput() const;
  // For tests: the clock and the zone conversion of the record time.
  void SetClock(base::Clock clock);

  bool Enabled(Level level) const;
  void Log(Level level, std::string_view message, const Fields& fields);

 private:
  mutable std::mutex mutex_;
  Level level_ = Level::kInfo;
  std::shared_ptr<Output> output_;
  base::Clock clock_;
};

// A logger plus fixed fields; records derived from it carry the fields.
class Entry {
 public:
  Entry() = default;
  Entry(std::shared_ptr<Logger> logger, Fields fields);

  Entry WithField(const std::string& key, std::string value) const;
  void Log(Level level, std::string_view message) const;
  bool Enabled(Level level) const;
  const std::shared_ptr<Logger>& GetLogger() const { return logger_; }
  const Fields& GetFields() const { return fields_; }

 private:
  std::shared_ptr<Logger> logger_;
  Fields fields_;
};

}  // namespace keyvera::pkg::logger
