#include "cli/context.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "base/error.hpp"
#include "base/sprintf.hpp"

namespace keyvera::cli {

namespace {

bool isClosed(int fd) {
  return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// A closed standard descriptor would be taken by the next file the process opens (the log file,
// a socket), and what is meant for the console would land there.
void holdClosedStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!isClosed(fd)) {
      continue;
    }
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      ::close(held);
    }
  }
}

}  // namespace

// The process's standard output as a buffered stream that remembers why a write failed, which
// std::cout cannot tell afterwards.
class Context::StandardOutput : public std::streambuf {
 public:
  StandardOutput(int fd, int error) : fd_(fd), error_(error) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    // An interactive user sees each piece of output as it is written.
    if (::isatty(fd) == 1) {
      stream_.setf(std::ios::unitbuf);
    }
  }
  ~StandardOutput() override { drain(); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  std::ostream& stream() { return stream_; }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override {
    if (!drain()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  // Writes what the buffer holds; after the first failure everything is dropped.
  bool drain() {
    const char* next = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (error_ == 0 && left > 0) {
      const ssize_t written = ::write(fd_, next, left);
      if (written < 0) {
        if (errno != EINTR) {
          error_ = errno;
        }
        continue;
      }
      if (written == 0) {
        error_ = EIO;  // a descriptor that takes nothing would keep this loop going for ever
        continue;
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
  }

  int fd_;
  int error_;
  std::array<char, 1 << 16> buffer_{};
  std::ostream stream_{this};
};

Context::Context() {
  const int outError = isClosed(STDOUT_FILENO) ? EBADF : 0;
  holdClosedStandardDescriptors();
  standard_ = std::make_unique<StandardOutput>(STDOUT_FILENO, outError);
  out_ = &standard_->stream();
  err_ = &std::cerr;
  in_ = &std::cin;
}

Context::Context(std::ostream& out, std::ostream& err, std::istream& in)
    : out_(&out), err_(&err), in_(&in) {}

Context::~Context() = default;

void Context::FlushOut() const {
  out_->flush();
  if (standard_ != nullptr && standard_->error() != 0) {
    throw base::Error(
        base::sprintf("failed to write to standard output: %s", std::strerror(standard_->error())));
  }
  if (!*out_) {
    throw base::Error("failed to write to standard output");
  }
}

}  // namespace keyvera::cli
