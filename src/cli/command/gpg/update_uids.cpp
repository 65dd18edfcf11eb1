/*
 * Replaces, extends or reduces the user IDs of a GPG keypair. The current details are read, the
 * new full list is computed locally from them and the flags, and that list is sent as an update.
 * Because the request carries a whole list and not a difference, even adding one user ID depends
 * on the read made just before.
 */
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "client/context.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::command::gpg {

namespace {

namespace types = api::types;

struct updateUidOpts {
  std::string keypairID;
  std::string operation;
  std::vector<std::string> UIDs;

  void Bind(cmdline::FlagSet& flags) {
    // Overwrite is the default, so giving only --uids replaces the existing user IDs.
    flags.StringVar(&operation, "operation", "overwrite", "overwrite or add or remove");
    flags.StringArrayVar(&UIDs, "uids", {},
                         "Specify the UIDs for the master key in the following format: "
                         "\"name=<user_name>,comment=<description_or_purpose_of_key>,email=<user_"
                         "email_id>\" format");
  }
};

// The keypair's user IDs after the operation; the operation's name is compared exactly.
std::vector<types::UserID> updateUserUis(std::ostream& out, const types::GPGKeypairDetail& detail,
                                         const updateUidOpts& opts) {
  // Parsing precedes the choice of operation, so a malformed user ID is reported before an unknown
  // operation name.
  std::vector<types::UserID> parsed = parseAndGetUids(opts.UIDs);
  std::vector<types::UserID> updated;
  if (opts.operation == "overwrite") {
    updated = std::move(parsed);
  } else if (opts.operation == "add") {
    updated = detail.UIDs;
    // The new entries go after the existing ones with no check for duplicates; adding one that is
    // already there lists it twice.
    updated.insert(updated.end(), parsed.begin(), parsed.end());
  } else if (opts.operation == "remove") {
    // This branch also prints a line per requested user ID, and does so before the update is sent.
    updated = removeUids(out, detail.UIDs, parsed);
  } else {
    throw base::Error("Provided operation is invalid");
  }
  pkg::logger::Debugf("To be updated UID's %d entries after operation %s ", updated.size(),
                      opts.operation);
  return updated;
}

void runUpdateUids(Context& ctx, const updateUidOpts& opts) {
  // Tested before the details are fetched, so a missing --uids costs no request. It applies to all
  // three operations.
  if (opts.UIDs.empty()) {
    throw base::Error("Uid list cannot be empty");
  }
  const types::GPGKeypairDetail detail = gpgDetail(ctx, opts.keypairID);
  types::UpdateGpgKeypairRequest request;
  request.UIDs = updateUserUis(ctx.Out(), detail, opts);
  // Sent without user IDs, the request would change nothing and still succeed.
  if (request.UIDs.empty()) {
    throw base::Error(base::sprintf(
        "removing these UIDs would leave master key alias %s without any UID; nothing was changed",
        detail.Alias));
  }
  // The ID from the fetched details is used, not the argument, which may have been an alias.
  ctx.Client()->UpdateGPGKeypair(client::Context::Background(), detail.ID, request);
  ctx.Out() << base::sprintf("UIDs updated for master key alias : %s", detail.Alias);
}

}  // namespace

std::unique_ptr<cmdline::Command> newUpdateUidsCommand(Context& ctx) {
  return NewVerbCommand<updateUidOpts>(
      {.use = "update-uids",
       .aliases = {"edit-uids"},
       .shortText = "Update user UIDs for a GPG keypair.",
       .example = "sigil gpg keypair update-uids <GPG keypair alias or ID>"},
      ExactArgs(1), [&ctx](updateUidOpts& opts, const Args& args) {
        opts.keypairID = args[0];
        runUpdateUids(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::gpg
