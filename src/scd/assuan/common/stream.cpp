#include "scd/assuan/common/stream.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "scd/assuan/common/error.hpp"

namespace keyvera::scd::assuan::common {

namespace {

std::size_t readFd(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      throw base::Error(base::sprintf("read: %s", std::strerror(errno)));
    }
  }
}

// `send` keeps a peer that went away from raising SIGPIPE on sockets; plain descriptors use write.
void writeFd(int fd, std::string_view bytes, bool socket) {
  while (!bytes.empty()) {
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw base::Error(base::sprintf("write: %s", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::reset() {
  if (fd_ < 0) {
    return 0;
  }
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

std::size_t Connection::Read(char* buffer, std::size_t size) {
  if (!fd_) {
    throw ClosedConnection();
  }
  return readFd(fd_.get(), buffer, size);
}

void Connection::Write(std::string_view bytes) {
  if (!fd_) {
    throw ClosedConnection();
  }
  writeFd(fd_.get(), bytes, true);
}

void Connection::Close() {
  if (!fd_) {
    throw ClosedConnection();
  }
  if (fd_.reset() != 0) {
    throw base::Error(base::sprintf("close: %s", std::strerror(errno)));
  }
}

std::size_t ReadWriter::Read(char* buffer, std::size_t size) {
  return readFd(readFd_, buffer, size);
}

void ReadWriter::Write(std::string_view bytes) {
  writeFd(writeFd_, bytes, false);
}

}  // namespace keyvera::scd::assuan::common
