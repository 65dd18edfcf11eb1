#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace keyvera::base {

// A failure of a file operation; errorNumber() is the errno value behind it (EINVAL for a file
// that is not a regular one, EFBIG for one that is too large), so that callers which answer with
// their own status codes can map it.
class FileError : public Error {
 public:
  FileError(std::string message, int errorNumber)
      : Error(std::move(message)), errorNumber_(errorNumber) {}
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

// Upper bound for files that are read whole into memory (configuration, certificates, keys,
// templates): large enough for any of them, small enough that a wrong path cannot exhaust memory.
inline constexpr std::size_t kMaxReadFileBytes = 64u * 1024u * 1024u;

// Reads a whole regular file. Refuses anything else (a FIFO, a device, a directory) and files
// larger than maxBytes, with a FileError that names the path; never blocks on a special file.
std::string readRegularFile(const std::string& path, std::size_t maxBytes = kMaxReadFileBytes);

// The one way a file that replaces user data is written: a temporary file beside the target,
// written whole, flushed to disk and renamed over the target by commit(). An existing target's
// owner, group and mode are kept where the process may set them; a new target gets newFileMode less
// the umask (read once per process). On any failure, on destruction without commit(), and on SIGINT,
// SIGTERM or SIGHUP while it is open, the temporary file is removed and the target stays as it was.
// Such a signal then takes the course it would have taken without us: the handler that was there
// before runs, or the process ends with the signal's status. Failures throw FileError.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target, mode_t newFileMode = 0666);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  void write(std::string_view bytes);
  // The temporary file's descriptor, for writers that need one (libzip, curl callbacks).
  int fd() const { return fd_; }
  // Flushes, closes and renames the temporary file over the target, then flushes the folder.
  void commit();

  // For writers that replace many files in one folder and pay for the flushes once (a store's
  // batch): prepare() gives the temporary file its final attributes; the caller then flushes it,
  // by flush() or by one flush of the whole file system for all its files (syncfs);
  // commitFlushed() renames the prepared and flushed file over the target without any further
  // flush, and the caller flushes the folder once at the end (syncFolder). Failures are as for
  // commit().
  void prepare();
  void flush();
  void commitFlushed();

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return tempPath_; }

 private:
  void keepAttributes();
  void requireOpen(std::string_view op) const;
  // Runs `step`; a failure removes the temporary file before it is passed on.
  template <class F>
  void orRemove(F step);

  std::string target_;
  std::string tempPath_;
  mode_t newFileMode_;
  int fd_ = -1;
  int slot_ = -1;  // in the registry of temporary files removed on a signal; -1 when not there
  bool committed_ = false;
  bool attributesKept_ = false;
};

// Flushes the folder itself, which makes the renames and removals in it durable. A file system
// that cannot flush folders is not an error.
void syncFolder(const std::string& path);

}  // namespace keyvera::base
