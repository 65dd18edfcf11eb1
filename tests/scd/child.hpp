/*
 * Starts a program with just the environment it is given and lets a test talk to it over three
 * pipes. The constructor forks and executes it; after that, text goes in through write and comes
 * back a line at a time, with bytes read ahead kept in a buffer. finish ends the input, collects
 * what is left of both outputs and reaps the process. A child that was not finished is killed and
 * reaped by the destructor.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace keyvera::scd::testing {

// A program run with pipes on its three standard streams and its own environment.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    // Close-on-exec drops the child's spare pipe ends, while the dup2 copies stay open. Otherwise
    // the child would hold its own input's write end and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // Built before the fork and kept alive until execve, as envp only points into these strings.
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) {
      envText.push_back(k + "=" + v);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      std::vector<char*> args, envp;
      for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      for (auto& e : envText)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    closeIn();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
    ::close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& text) {
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to the child failed");
    }
  }
  void closeIn() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
  }
  // One line of standard output, without LF; "<EOF>" at its end.
  std::string line() {
    for (;;) {
      const auto lf = outBuffer_.find('\n');
      if (lf != std::string::npos) {
        std::string l = outBuffer_.substr(0, lf);
        outBuffer_.erase(0, lf + 1);
        return l;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        return "<EOF>";
      }
      outBuffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  struct Result {
    int status = -1;
    std::string out, err;
  };
  // Closes standard input, reads both outputs to their end and waits.
  Result finish() {
    closeIn();
    Result r;
    // Starts with what line() had read past the last line it gave out.
    r.out = outBuffer_;
    outBuffer_.clear();
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = 2;
    // Both pipes are read as they fill, so a child blocked on a full one can't stall the other.
    while (open > 0) {
      ::poll(fds, 2, -1);
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
          continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
        if (n <= 0) {
          // poll skips negative descriptors.
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? r.out : r.err).append(chunk, static_cast<size_t>(n));
        }
      }
    }
    r.status = wait();
    return r;
  }

 private:
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // -1 means the child was ended by a signal; 127 also stands for a failed execve.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuffer_;
};

}  // namespace keyvera::scd::testing
