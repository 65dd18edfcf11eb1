#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scd/assuan/common/stream.hpp"

namespace keyvera::scd::sigilcard {

// The unix-domain socket of multi-server mode: a socket "agent.S" in a new owner-only folder of
// the temporary directory, an accept loop on its own thread and one thread per connection.
class SocketServer {
 public:
  using ServeFn = std::function<void(assuan::common::Stream& connection)>;

  // Makes the folder and listens; failures are logged and thrown with the texts of the daemon.
  explicit SocketServer(ServeFn serve);
  // Stops accepting, ends the running sessions and removes the folder.
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  // Starts the accept loop.
  void Start();
  // Ends the accept loop and every session, then removes the folder (a failure is logged).
  void Stop();

 private:
  void acceptLoop();
  void reapFinished();

  ServeFn serve_;
  std::string folder_;
  std::string path_;
  assuan::common::UniqueFd listener_;
  std::thread acceptor_;
  bool stopped_ = false;

  std::mutex mutex_;
  bool stopping_ = false;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::thread> sessions_;
  std::map<std::uint64_t, int> liveFds_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace keyvera::scd::sigilcard
