#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scd/assuan/common/stream.hpp"
#include "scd/assuan/server/server.hpp"

namespace keyvera::scd::testing {

// The peer's end of a session: writes command lines, reads reply lines.
class AssuanClient {
 public:
  explicit AssuanClient(int fd) : fd_(fd) {}
  ~AssuanClient() { ::close(fd_); }
  AssuanClient(const AssuanClient&) = delete;
  AssuanClient& operator=(const AssuanClient&) = delete;

  int fd() const { return fd_; }
  void send(const std::string& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send failed");
    }
  }
  // One line without its LF; "<EOF>" at the end of the stream.
  std::string line() {
    for (;;) {
      const auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string out = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return out;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        return "<EOF>";
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // The lines up to and including the final OK or ERR line (or the end of the stream).
  std::vector<std::string> reply() {
    std::vector<std::string> lines;
    for (;;) {
      lines.push_back(line());
      const std::string& l = lines.back();
      if (l == "<EOF>" || l.rfind("OK", 0) == 0 || l.rfind("ERR", 0) == 0) {
        return lines;
      }
    }
  }
  std::vector<std::string> command(const std::string& text) {
    send(text + "\n");
    return reply();
  }

 private:
  int fd_;
  std::string buffer_;
};

// Data lines of a reply decoded back into bytes.
inline std::string dataOf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (l.rfind("D ", 0) != 0) {
      continue;
    }
    for (size_t i = 2; i < l.size(); ++i) {
      if (l[i] == '%' && i + 2 < l.size()) {
        out += static_cast<char>(std::stoi(l.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += l[i];
      }
    }
  }
  return out;
}

// A session served on its own thread over one end of a socket pair; the test holds the other.
class SessionOnSocketPair {
 public:
  explicit SessionOnSocketPair(std::function<std::exception_ptr(assuan::common::Stream&)> serve) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    client_ = std::make_unique<AssuanClient>(fds[1]);
    thread_ = std::thread([this, fd = fds[0], serve = std::move(serve)] {
      assuan::common::Connection connection{assuan::common::UniqueFd(fd)};
      ended_ = serve(connection);
    });
  }
  ~SessionOnSocketPair() {
    ::shutdown(client_->fd(), SHUT_RDWR);
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  AssuanClient& client() { return *client_; }
  // Waits for the session's end and gives the text of its ending error.
  std::string endedWith() {
    thread_.join();
    try {
      std::rethrow_exception(ended_);
    } catch (const std::exception& e) {
      return e.what();
    }
  }

 private:
  std::unique_ptr<AssuanClient> client_;
  std::thread thread_;
  std::exception_ptr ended_;
};

}  // namespace keyvera::scd::testing
