/*
 * Builds each trace line under the logger's lock and hands it to the current output as one string.
 */
#include "scd/assuan/common/trace.hpp"

namespace keyvera::scd::assuan::common {

TraceLogger::TraceLogger() : output_(pkg::logger::DiscardOutput()) {}

void TraceLogger::SetOutput(std::shared_ptr<pkg::logger::Output> output, std::string prefix) {
  std::lock_guard guard(mutex_);
  output_ = std::move(output);
  prefix_ = std::move(prefix);
}

void TraceLogger::Print(std::string_view message) {
  std::lock_guard guard(mutex_);
  std::string line = prefix_;
  line += message;
  // The empty test comes first because back() on an empty string is undefined.
  if (line.empty() || line.back() != '\n') {
    line += '\n';
  }
  output_->Write(line);
}

TraceLogger& Trace() {
  static TraceLogger logger;
  return logger;
}

}  // namespace keyvera::scd::assuan::common
