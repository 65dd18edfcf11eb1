/*
 * Updates who may use a GPG keypair and prints the resulting ID. It first reads the keypair's
 * details, then passes its present users and groups, together with the command, to the shared
 * access helper in update mode.
 */
#include <string>
#include <vector>

#include "cli/command/commands.hpp"
#include "cli/command/gpg/formatter.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"

namespace keyvera::cli::command::gpg {

namespace {

struct updateAccessOpts {
  std::string keypairID;
};

void runUpdateAccess(const cmdline::Command& cmd, Context& ctx, const updateAccessOpts& opts) {
  // This read has to come first: the helper below needs the current users and groups as its
  // starting point.
  const api::types::GPGKeypairDetail detail = gpgDetail(ctx, opts.keypairID);
  // In update mode the call is always made, so an answer always comes.
  const std::optional<api::types::Identity> updated =
      updateAccessToGpgKeypair(cmd, ctx, opts.keypairID, detail.Users, true, detail.Groups);
  writeID(ctx.Out(), updated ? updated->ID : "");
}

}  // namespace

std::unique_ptr<cmdline::Command> newUpdateAccessCommand(Context& ctx) {
  auto cmd = NewVerbCommand<updateAccessOpts>(
      {.use = "update-access",
       .aliases = {"edit-access"},
       .shortText = "Update access to a GPG keypair.",
       .example = "sigil gpg keypair update-access <GPG keypair alias or ID>"},
      ExactArgs(1), [&ctx](cmdline::Command& self, updateAccessOpts& opts, const Args& args) {
        opts.keypairID = args[0];
        runUpdateAccess(self, ctx, opts);
      });
  // The user and group flags are added to the finished command and have no field in
  // updateAccessOpts, which is why the handler passes the command itself on.
  sigilutil::AddUserAndGrpFlags(*cmd, true);
  return cmd;
}

}  // namespace keyvera::cli::command::gpg
