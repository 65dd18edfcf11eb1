#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/error.hpp"
#include "base/sprintf.hpp"

namespace keyvera::base {
namespace {

std::string systemError(std::string_view op, std::string_view path, int error) {
  return sprintf("%s %s: %s", op, path, std::strerror(error));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

}  // namespace

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer; the type check follows.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    throw Error(systemError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    throw Error(systemError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    throw Error(sprintf("read %s: not a regular file", path));
  }
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    throw Error(sprintf("read %s: file is larger than %d bytes", path, maxBytes));
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      throw Error(systemError("read", path, errno));
    }
    if (n == 0) {
      break;
    }
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
      throw Error(sprintf("read %s: file is larger than %d bytes", path, maxBytes));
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
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    throw Error(systemError("open", pattern, errno));
  }
  tempPath_ = pattern;
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_) {
    ::unlink(tempPath_.c_str());
  }
}

void ReplacingFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw Error(systemError("write", tempPath_, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReplacingFile::commit() {
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    // Keep who owns the file and who may read it; ownership only where we may set it.
    (void)::fchown(fd_, st.st_uid, st.st_gid);
    ::fchmod(fd_, st.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, newFileMode_ & ~mask);
  }
  if (::fsync(fd_) != 0) {
    throw Error(systemError("sync", tempPath_, errno));
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    throw Error(systemError("close", tempPath_, errno));
  }
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    throw Error(sprintf("rename %s %s: %s", tempPath_, target_, std::strerror(errno)));
  }
  committed_ = true;
}

}  // namespace keyvera::base
