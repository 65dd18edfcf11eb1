#include "pkg/logger/core.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.hpp"

namespace keyvera::pkg::logger {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarn:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  return "unknown";
}

std::optional<Level> ParseLevel(std::string_view word) {
  const std::string lower = base::toLower(word);
  if (lower == "panic") {
    return Level::kPanic;
  }
  if (lower == "fatal") {
    return Level::kFatal;
  }
  if (lower == "error") {
    return Level::kError;
  }
  if (lower == "warn" || lower == "warning") {
    return Level::kWarn;
  }
  if (lower == "info") {
    return Level::kInfo;
  }
  if (lower == "debug") {
    return Level::kDebug;
  }
  if (lower == "trace") {
    return Level::kTrace;
  }
  return std::nullopt;
}

namespace {

class FdSink : public Output {
 public:
  FdSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSink() override {
    if (owned_) {
      ::close(fd_);
    }
  }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  std::string Write(std::string_view line) override {
    while (!line.empty()) {
      const ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::strerror(errno);
      }
      line.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  bool owned_;
};

class DiscardSink : public Output {
 public:
  std::string Write(std::string_view) override { return {}; }
};

}  // namespace

std::shared_ptr<Output> FdOutput(int fd, bool owned) {
  return std::make_shared<FdSink>(fd, owned);
}
std::shared_ptr<Output> DiscardOutput() {
  return std::make_shared<DiscardSink>();
}
std::shared_ptr<Output> StdoutOutput() {
  return FdOutput(STDOUT_FILENO, false);
}
std::shared_ptr<Output> StderrOutput() {
  return FdOutput(STDERR_FILENO, false);
}

std::string FormatRecord(const base::CivilTime& time, Level level, std::string_view message,
                         const Fields& fields) {
  std::string line = "time=" + base::quote(base::formatRFC3339(time));
  line += " level=" + base::quote(LevelName(level));
  if (!message.empty()) {
    line += " msg=" + base::quote(message);
  }
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += base::quote(value);
  }
  line += '\n';
  return line;
}

Logger::Logger() : output_(StderrOutput()), clock_(base::systemClock()) {}

void Logger::SetLevel(Level level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

Level Logger::GetLevel() const {
  std::lock_guard lock(mutex_);
  return level_;
}

void Logger::SetOutput(std::shared_ptr<Output> output) {
  std::lock_guard lock(mutex_);
  output_ = output ? std::move(output) : DiscardOutput();
}

std::shared_ptr<Output> Logger::GetOutput() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void Logger::SetClock(base::Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

bool Logger::Enabled(Level level) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(level) <= static_cast<int>(level_);
}

void Logger::Log(Level level, std::string_view message, const Fields& fields) {
  std::lock_guard lock(mutex_);
  if (static_cast<int>(level) > static_cast<int>(level_)) {
    return;
  }
  const std::string line = FormatRecord(base::toLocal(clock_()), level, message, fields);
  const std::string failure = output_->Write(line);
  if (!failure.empty()) {
    const std::string notice = "Failed to write to log, " + failure + "\n";
    StderrOutput()->Write(notice);
  }
}

Entry::Entry(std::shared_ptr<Logger> logger, Fields fields)
    : logger_(std::move(logger)), fields_(std::move(fields)) {}

Entry Entry::WithField(const std::string& key, std::string value) const {
  Entry derived = *this;
  derived.fields_[key] = std::move(value);
  return derived;
}

bool Entry::Enabled(Level level) const {
  return logger_ && logger_->Enabled(level);
}

void Entry::Log(Level level, std::string_view message) const {
  if (logger_) {
    logger_->Log(level, message, fields_);
  }
}

}  // namespace keyvera::pkg::logger
