#include "scd/sigilcard/socket_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::scd::sigilcard {

namespace {

namespace fs = std::filesystem;
namespace logger = pkg::logger;
using assuan::common::UniqueFd;

std::string errnoText(const char* call) {
  return base::sprintf("%s: %s", call, std::strerror(errno));
}

// mkdtemp makes the folder 0700, so no other user can reach the socket inside.
std::string makeFolder() {
  std::string pattern = (fs::temp_directory_path() /
                         base::sprintf("sigil-card.%d.XXXXXX", static_cast<long>(::getpid())))
                            .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    const std::string cause = errnoText("mkdtemp");
    logger::Errorf("failed to create temp directory for unix socket file: %v", cause);
    throw base::Error(cause);
  }
  return pattern;
}

UniqueFd listen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    throw base::Error("socket path too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    throw base::Error(errnoText("socket"));
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw base::Error(errnoText("bind"));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    throw base::Error(errnoText("listen"));
  }
  return fd;
}

// Whether the peer runs as this process's user; the folder's mode keeps others out already, this
// holds when the folder's rights were widened.
bool sameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return false;
  }
  return peer.uid == ::geteuid();
}

}  // namespace

SocketServer::SocketServer(ServeFn serve) : serve_(std::move(serve)) {
  folder_ = makeFolder();
  path_ = (fs::path(folder_) / "agent.S").string();
  try {
    listener_ = listen(path_);
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    stopped_ = true;
    throw base::Error(base::sprintf("could not open socket %s, due to: %v", path_, e));
  }
}

SocketServer::~SocketServer() {
  Stop();
}

void SocketServer::Start() {
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void SocketServer::reapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard guard(mutex_);
    for (std::uint64_t id : finished_) {
      auto it = sessions_.find(id);
      if (it != sessions_.end()) {
        done.push_back(std::move(it->second));
        sessions_.erase(it);
      }
    }
    finished_.clear();
  }
  for (auto& t : done) {
    t.join();
  }
}

void SocketServer::acceptLoop() {
  for (;;) {
    reapFinished();
    logger::Debugf("accepting socket connection");
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      std::lock_guard guard(mutex_);
      if (!stopping_) {
        logger::Errorf("unable to accept socket connection: %v", errnoText("accept"));
      }
      return;
    }
    if (!sameUser(fd.get())) {
      logger::Warnf("refused a socket connection from another user");
      continue;
    }
    std::lock_guard guard(mutex_);
    if (stopping_) {
      return;
    }
    const std::uint64_t id = ++nextId_;
    liveFds_[id] = fd.get();
    sessions_[id] = std::thread([this, id, owned = std::move(fd)]() mutable {
      {
        assuan::common::Connection connection(std::move(owned));
        try {
          serve_(connection);
        } catch (const std::exception& e) {
          logger::Errorf("socket session failed: %v", e);
        }
        std::lock_guard guard(mutex_);
        liveFds_.erase(id);
      }  // the connection is closed here, after it left the live set
      std::lock_guard guard(mutex_);
      finished_.push_back(id);
    });
  }
}

void SocketServer::Stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    // Wakes the accept loop and every session blocked in a read.
    ::shutdown(listener_.get(), SHUT_RDWR);
    for (const auto& [id, fd] : liveFds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  std::map<std::uint64_t, std::thread> sessions;
  {
    std::lock_guard guard(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& [id, t] : sessions) {
    t.join();
  }
  listener_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
  if (ec) {
    logger::Errorf("failed to remove unix socket file: %v", ec.message());
  }
}

}  // namespace keyvera::scd::sigilcard
