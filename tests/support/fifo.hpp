#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace keyvera::testsupport {

// A FIFO at `path` whose writing end a helper thread opens and closes at once. Code that wrongly
// opens it for a blocking read then sees an empty file instead of waiting forever, so a test of
// "never read a FIFO" fails instead of hanging when the code is at fault.
class ReleasedFifo {
 public:
  explicit ReleasedFifo(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) {
      throw std::runtime_error("mkfifo failed: " + path_);
    }
    writer_ = std::thread([path = path_] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
      }
    });
  }
  // When no one opened the FIFO, the writer still waits for a reader: this end is one.
  ~ReleasedFifo() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) {
      ::close(fd);
    }
  }
  ReleasedFifo(const ReleasedFifo&) = delete;
  ReleasedFifo& operator=(const ReleasedFifo&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::thread writer_;
};

}  // namespace keyvera::testsupport
