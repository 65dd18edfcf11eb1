#include "base/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/sprintf.hpp"

namespace keyvera::base {
namespace {

[[noreturn]] void throwSystemError(std::string_view op, std::string_view path, int error) {
  throw FileError(sprintf("%s %s: %s", op, path, std::strerror(error)), error);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// The temporary files that a signal must not leave behind. A signal handler can reach only
// state that outlives every scope, so this is the one piece of global state of this file: fixed
// buffers and atomics that the handler reads without locks or allocation, filled under the
// mutex with the three signals blocked in the calling thread.
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
// Enough for a store batch's temporary files (platform/certstore) as well.
constexpr std::size_t kSlots = 256;

struct SignalRegistry {
  std::mutex mutex;
  std::array<std::atomic<bool>, kSlots> used{};
  std::array<std::array<char, PATH_MAX>, kSlots> paths{};
  std::size_t open = 0;
  // Per signal: the disposition found before ours, and whether ours is in place.
  std::array<struct sigaction, kSignals.size()> previous{};
  std::array<std::atomic<bool>, kSignals.size()> installed{};
};

constinit SignalRegistry registry;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

// Async-signal-safe: unlink, sigaction and raise only. The previous dispositions are put back
// first, so the re-raised signal (blocked while this runs) is then delivered as if we had never
// been there: to the earlier handler, or by default ending the process with the signal's status.
extern "C" void removeTemporaryFiles(int signal) {
  int savedErrno = errno;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (registry.used[i].load()) {
      ::unlink(registry.paths[i].data());
    }
  }
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (registry.installed[i].exchange(false)) {
      ::sigaction(kSignals[i], &registry.previous[i], nullptr);
    }
  }
  errno = savedErrno;
  ::raise(signal);
}

// Holds SIGINT, SIGTERM and SIGHUP back in this thread while the registry changes.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) {
      sigaddset(&set, s);
    }
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void installHandlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (registry.installed[i].load()) {
      continue;
    }
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    // An ignored signal ends nothing, so it needs no cleaning up; it stays ignored.
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    registry.previous[i] = current;
    struct sigaction ours {};
    ours.sa_handler = removeTemporaryFiles;
    sigemptyset(&ours.sa_mask);
    for (int s : kSignals) {
      sigaddset(&ours.sa_mask, s);
    }
    ours.sa_flags = current.sa_flags & SA_RESTART;
    ::sigaction(kSignals[i], &ours, nullptr);
    registry.installed[i].store(true);
  }
}

void restoreHandlers() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (!registry.installed[i].exchange(false)) {
      continue;
    }
    // A handler that someone set after ours stays.
    struct sigaction current {};
    ::sigaction(kSignals[i], nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == removeTemporaryFiles) {
      ::sigaction(kSignals[i], &registry.previous[i], nullptr);
    }
  }
}

// The slot that holds the path, or -1 when the registry is full or the path too long: such a
// file is still removed on every other path, only not on a signal.
int registerTemporary(const std::string& path) {
  std::error_code ec;
  // Absolute, so that a later change of the working folder does not misdirect the handler.
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) {
    absolute = path;
  }
  if (absolute.size() >= PATH_MAX) {
    return -1;
  }
  BlockedSignals blocked;
  std::lock_guard lock(registry.mutex);
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (registry.used[i].load()) {
      continue;
    }
    std::memcpy(registry.paths[i].data(), absolute.c_str(), absolute.size() + 1);
    registry.used[i].store(true);
    ++registry.open;
    installHandlers();
    return static_cast<int>(i);
  }
  return -1;
}

void unregisterTemporary(int slot) {
  if (slot < 0) {
    return;
  }
  BlockedSignals blocked;
  std::lock_guard lock(registry.mutex);
  registry.used[static_cast<std::size_t>(slot)].store(false);
  if (--registry.open == 0) {
    restoreHandlers();
  }
}

// The umask without changing it: setting it to read it back would race with other threads
// creating files.
mode_t readUmask() {
  try {
    std::string status = readRegularFile("/proc/self/status", 1u << 20);
    auto at = status.find("\nUmask:");
    if (at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
    }
  } catch (const FileError&) {
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Read once: nothing in these programs changes the umask after start, and a store sync writes
// thousands of files.
mode_t processUmask() {
  static const mode_t mask = readUmask();
  return mask;
}

}  // namespace

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; the type check follows.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    throwSystemError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    throwSystemError("stat", path, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    throw FileError(sprintf("read %s: not a regular file", path), EINVAL);
  }
  auto tooLarge = [&] {
    return FileError(sprintf("read %s: file is larger than %d bytes", path, maxBytes), EFBIG);
  };
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    throw tooLarge();
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      throwSystemError("read", path, errno);
    }
    if (n == 0) {
      break;
    }
    // The file may grow while it is read.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
      throw tooLarge();
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

ReplacingFile::ReplacingFile(std::string target, mode_t newFileMode)
    : target_(std::move(target)), newFileMode_(newFileMode) {
  std::filesystem::path path(target_);
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) {
    dir = ".";
  }
  std::string pattern = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  // Owner-only until commit() gives it its final mode.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throwSystemError("open", pattern, errno);
  }
  tempPath_ = pattern;
  slot_ = registerTemporary(tempPath_);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_) {
    ::unlink(tempPath_.c_str());
  }
  // Only now: a signal before this point still finds the file's name.
  unregisterTemporary(slot_);
}

void ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) {
    throw FileError(sprintf("write %s: the file is already committed", tempPath_), EBADF);
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwSystemError("write", tempPath_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReplacingFile::keepAttributes() {
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) != 0) {
    mode_t mode = newFileMode_ & ~processUmask() & 07777;
    if (::fchmod(fd_, mode) != 0) {
      throwSystemError("chmod", tempPath_, errno);
    }
    return;
  }
  struct stat own {};
  if (::fstat(fd_, &own) != 0) {
    throwSystemError("stat", tempPath_, errno);
  }
  bool ownerKept = own.st_uid == existing.st_uid;
  bool groupKept = own.st_gid == existing.st_gid;
  if (!ownerKept || !groupKept) {
    if (::fchown(fd_, existing.st_uid, existing.st_gid) == 0) {
      ownerKept = groupKept = true;
    } else if (!groupKept && ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) == 0) {
      // Not allowed to give the file away, but a member of its group may keep the group.
      groupKept = true;
    }
  }
  mode_t mode = existing.st_mode & 07777;
  // Set-id bits would otherwise grant the rights of whoever wrote the file.
  if (!ownerKept) {
    mode &= ~static_cast<mode_t>(S_ISUID);
  }
  if (!groupKept) {
    mode &= ~static_cast<mode_t>(S_ISGID);
  }
  // After fchown, which clears the set-id bits.
  if (::fchmod(fd_, mode) != 0) {
    throwSystemError("chmod", tempPath_, errno);
  }
}

void ReplacingFile::requireOpen(std::string_view op) const {
  if (fd_ < 0) {
    throw FileError(sprintf("%s %s: the file is already committed", op, target_), EBADF);
  }
}

template <class F>
void ReplacingFile::orRemove(F step) {
  try {
    step();
  } catch (...) {
    // Nothing of a failed replacement stays on disk, whatever the caller does next.
    ::unlink(tempPath_.c_str());
    throw;
  }
}

void ReplacingFile::prepare() {
  requireOpen("prepare");
  if (!attributesKept_) {
    orRemove([&] { keepAttributes(); });
    attributesKept_ = true;
  }
}

void ReplacingFile::flush() {
  prepare();
  orRemove([&] {
    if (::fsync(fd_) != 0) {
      throwSystemError("sync", tempPath_, errno);
    }
  });
}

void ReplacingFile::commitFlushed() {
  requireOpen("commit");
  if (!attributesKept_) {
    // Attributes set now would not be covered by the caller's flush.
    throw FileError(sprintf("commit %s: the file is not prepared", target_), EINVAL);
  }
  orRemove([&] {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      throwSystemError("close", tempPath_, errno);
    }
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
      int error = errno;
      throw FileError(sprintf("rename %s %s: %s", tempPath_, target_, std::strerror(error)), error);
    }
  });
  committed_ = true;
  unregisterTemporary(slot_);
  slot_ = -1;
}

void ReplacingFile::commit() {
  requireOpen("commit");
  flush();
  commitFlushed();
  // The rename itself is durable only once the folder is flushed.
  std::filesystem::path dir = std::filesystem::path(target_).parent_path();
  syncFolder(dir.empty() ? "." : dir.string());
}

void syncFolder(const std::string& path) {
  Fd folder{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0 && ::fsync(folder.fd) != 0 && errno != EINVAL && errno != EROFS) {
    throwSystemError("sync", path, errno);
  }
}

}  // namespace keyvera::base
