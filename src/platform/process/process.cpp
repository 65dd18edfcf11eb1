#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"

extern char** environ;

namespace keyvera::platform::process {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read;
  Fd write;
};

void makePipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw base::Error(base::sprintf("pipe: %s", std::strerror(errno)));
  }
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& item : items) {
    out.push_back(item.data());
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result Run(const std::string& path, const std::vector<std::string>& args, const Options& options) {
  Pipe in;
  Pipe out;
  Pipe err;
  makePipe(in);
  makePipe(out);
  makePipe(err);

  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
  if (!options.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.directory.c_str());
  }

  std::vector<std::string> argv;
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvPtr = pointers(argv);
  std::vector<std::string> envCopy;
  std::vector<char*> envPtr;
  char** envp = environ;
  if (options.environment) {
    envCopy = *options.environment;
    envPtr = pointers(envCopy);
    envp = envPtr.data();
  }

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argvPtr.data(), envp);
  if (rc != 0) {
    throw base::Error(base::sprintf("fork/exec %s: %s", path, std::strerror(rc)));
  }
  in.read.reset();
  out.write.reset();
  err.write.reset();

  // A child that exits early must not kill us through a broken input pipe.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  Result result;
  std::size_t written = 0;
  if (options.input.empty()) {
    in.write.reset();
  }
  char buffer[65536];
  while (out.read.get() >= 0 || err.read.get() >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    for (Fd* fd : {&out.read, &err.read}) {
      if (fd->get() >= 0) {
        fds[count++] = {fd->get(), POLLIN, 0};
      }
    }
    if (in.write.get() >= 0) {
      fds[count++] = {in.write.get(), POLLOUT, 0};
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) {
        continue;
      }
      if (fds[k].fd == in.write.get()) {
        const ssize_t n =
            ::write(in.write.get(), options.input.data() + written, options.input.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
        }
        if (n < 0 || written == options.input.size()) {
          in.write.reset();
        }
        continue;
      }
      Fd& source = fds[k].fd == out.read.get() ? out.read : err.read;
      std::string& sink = fds[k].fd == out.read.get() ? result.out : result.err;
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        source.reset();
      }
    }
  }
  in.write.reset();
  sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string::npos) {
    return isExecutableFile(name) ? std::optional<std::string>(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return std::nullopt;
  }
  for (const std::string& dir : base::split(path, ":")) {
    if (dir.empty() || dir.front() != '/') {
      continue;
    }
    const std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace keyvera::platform::process

namespace keyvera::platform::process {

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size() && blank(line[i])) {
    ++i;
  }
  if (i == line.size()) {
    return args;
  }
  // The program: no escapes, quotes only group.
  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && blank(c)) {
      break;
    } else {
      program += c;
    }
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && blank(line[i])) {
      ++i;
    }
    if (i == line.size()) {
      break;
    }
    std::string arg;
    quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < line.size() && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to group, below.
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) {
        break;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace keyvera::platform::process
