#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "client/client.hpp"
#include "pkg/credentials/client_credentials.hpp"

namespace keyvera::cli {

// The process-wide client context: the service client, the active account id and the credentials
// of the current run, and the streams every command reads and writes. One instance per process,
// made before the command tree and handed to every command constructor. Filled before any
// concurrent use and only read afterwards.
class Context {
 public:
  // On the process's standard streams. Standard descriptors found closed are held open on
  // /dev/null, so that no file opened later takes their place; a closed standard output makes
  // every write to Out fail.
  Context();
  // On the given streams (tests, and programs that serve other streams).
  Context(std::ostream& out, std::ostream& err, std::istream& in);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::shared_ptr<client::Client> Client() const { return client_; }
  void SetClient(std::shared_ptr<client::Client> client) { client_ = std::move(client); }

  std::ostream& Out() const { return *out_; }
  std::ostream& Err() const { return *err_; }
  std::istream& In() const { return *in_; }

  // Flushes Out; when any write to it failed, throws "failed to write to standard output" with
  // the cause, so that lost output never passes for success.
  void FlushOut() const;

  const std::string& GetAccountId() const { return accountId_; }
  void SetAccountId(std::string id) { accountId_ = std::move(id); }
  void ResetAccountId() { accountId_.clear(); }

  const pkg::credentials::ClientCredentials& GetClientCredentials() const { return credentials_; }
  void SetClientCredentials(pkg::credentials::ClientCredentials credentials) {
    credentials_ = std::move(credentials);
  }
  void ResetClientCredentials() { credentials_ = {}; }

 private:
  class StandardOutput;

  std::unique_ptr<StandardOutput> standard_;  // set by the process constructor only
  std::ostream* out_;
  std::ostream* err_;
  std::istream* in_;
  std::shared_ptr<client::Client> client_;
  std::string accountId_;
  pkg::credentials::ClientCredentials credentials_;
};

}  // namespace keyvera::cli
