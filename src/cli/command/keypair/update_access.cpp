/*
 * Updates which users and groups may use a keypair. The present users and groups are fetched first
 * and passed, along with the command and its flags, to updateKeypairAccess, which carries out the
 * change.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "cli/command/sigilutil/sigilutil.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct updateAccessOpts {
  std::string keypairId;
};

void runUpdateAccess(const cmdline::Command& cmd, Context& ctx, const updateAccessOpts& opts) {
  // The current access is needed because, by the help text, add and remove work relative to what
  // is already there. If this call throws, no update is attempted.
  const api::types::Keypair keypair =
      ctx.Client()->GetKeypair(client::Context::Background(), opts.keypairId);
  updateKeypairAccess(cmd, ctx, opts.keypairId, keypair.Users, keypair.Groups, true);
}

}  // namespace

std::unique_ptr<cmdline::Command> newUpdateAccessCommand(Context& ctx) {
  auto cmd = NewVerbCommand<updateAccessOpts>(
      {.use = "update-access KEYPAIR-ID",
       .shortText = "Updates access to a keypair",
       .longText = "You can use this command for updating keypair access\n--operation paramater "
                   "can be used to mention the type of operation to use.\n--operation add : add "
                   "will add to the existing user or groups.\n--operation remove : remove will "
                   "remove the specified inputs from users or groups.\ndefault is overwrite which "
                   "will replace the keypair access with the provided input.\n",
       .example = "sigil keypair update-access a609c6e6-fc89-48ff-a071-1d7001580452 --groups "
                  "15cd4b2a-699c-4466-8c58-ceaee3e63583\nsigil keypair update-access "
                  "a609c6e6-fc89-48ff-a071-1d7001580452 --groups "
                  "7dcf0e76-362c-4410-b521-fef05b10c661 --operation add\nsigil keypair "
                  "update-access a609c6e6-fc89-48ff-a071-1d7001580452 --groups "
                  "7dcf0e76-362c-4410-b521-fef05b10c661 --operation remove\n"},
      ExactArgs(1), [&ctx](cmdline::Command& self, updateAccessOpts& opts, const Args& args) {
        // The handler receives the command as self when it runs, so it also sees the flags that
        // are added after construction.
        opts.keypairId = args[0];
        runUpdateAccess(self, ctx, opts);
      });
  // The user and group flags are not part of updateAccessOpts, which has no Bind. They are
  // attached to the finished command here, and must be in place before it is returned for parsing.
  sigilutil::AddUserAndGrpFlags(*cmd, true);
  return cmd;
}

}  // namespace keyvera::cli::command::keypair
