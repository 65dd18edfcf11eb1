#pragma once

#include <cstddef>
#include <string_view>

// The byte streams that a session runs over.
namespace keyvera::scd::assuan::common {

// Owns one file descriptor and closes it at the end of its scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes the descriptor; returns close's result (0 when there was none).
  int reset();

 private:
  int fd_ = -1;
};

class Stream {
 public:
  virtual ~Stream() = default;
  // Up to `size` bytes; 0 at end of input. Failures throw base::Error.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // All of the bytes, or throws.
  virtual void Write(std::string_view bytes) = 0;
  // Whether the session may close the stream (BYE): true for a socket connection.
  virtual bool Closable() const { return false; }
  virtual void Close() {}
};

// A socket connection, owned: closed by Close or at the end of its scope.
class Connection : public Stream {
 public:
  explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}
  std::size_t Read(char* buffer, std::size_t size) override;
  void Write(std::string_view bytes) override;
  bool Closable() const override { return true; }
  void Close() override;

 private:
  UniqueFd fd_;
};

// A reader and a writer joined into one stream (standard input and output); it cannot be closed
// and owns neither descriptor.
class ReadWriter : public Stream {
 public:
  ReadWriter(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  std::size_t Read(char* buffer, std::size_t size) override;
  void Write(std::string_view bytes) override;

 private:
  int readFd_;
  int writeFd_;
};

}  // namespace keyvera::scd::assuan::common
