/*
 * Deletes one GPG keypair at the service once the user has agreed. The command handler stores the
 * argument and calls runDelete, which asks through askConfirmation unless force is set, sends the
 * delete request and only then reports success. A declined question ends the command quietly,
 * while input that ends early becomes an exception.
 */
#include <istream>
#include <ostream>
#include <string>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "cli/command/commands.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::gpg {

namespace {

struct deleteOpts {
  bool force = false;
  std::string keypairID;
  void Bind(cmdline::FlagSet& flags) {
    flags.BoolVarP(&force, "force", "f", false,
                   "Override delete confirmation and delete immediately");
  }
};

constexpr const char* kDeleteQuestion =
    "WARNING:\n- If you delete a subkey, you will no longer be able to sign with this subkey.\n- "
    "If you delete a master key, you will no longer be able to add user IDs, issue new subkeys, "
    "revoke associated subkeys, or revoke this master key.\n\nAre you sure you want to delete the "
    "key?";

void runDelete(Context& ctx, const deleteOpts& opts) {
  // The order of the operands matters: with --force the question is neither printed nor answered,
  // so the command can run without any input.
  if (!opts.force && !askConfirmation(ctx.In(), ctx.Out(), kDeleteQuestion)) {
    return;
  }
  ctx.Client()->DeleteGPGKeypair(client::Context::Background(), opts.keypairID);
  ctx.Out() << "GPG Keypair deleted.\n";
}

}  // namespace

bool askConfirmation(std::istream& in, std::ostream& out, const std::string& question) {
  // The question must be on the screen before the program waits for the answer.
  out << question << " [y/n]\n" << std::flush;
  for (;;) {
    std::string line;
    // getline also succeeds on a final "y" that has no line feed, but it sets eof, hence the
    // second test.
    if (!std::getline(in, line) || in.eof()) {
      // A last line without its line feed counts as unread.
      throw base::Error("EOF");
    }
    const std::string answer = base::toLower(base::trimSpace(line));
    // The whole answer is compared, so " Y " is accepted while "yes" leads to another prompt.
    if (answer == "y") {
      return true;
    }
    if (answer == "n") {
      return false;
    }
    out << "Please enter Y or N\n" << std::flush;
  }
}

std::unique_ptr<cmdline::Command> newDeleteCommand(Context& ctx) {
  return NewVerbCommand<deleteOpts>(
      {.use = "delete",
       .aliases = {"del"},
       .shortText = "Delete GPG keypair",
       .example = "sigil gpg keypair delete <gpg keypair ID/alias>\nsigil gpg keypair delete "
                  "my-gpg-keypair\nsigil gpg keypair delete aae21e7d-31e9-4cc0-89fa-63b323a64a56"},
      ExactArgs(1), [&ctx](deleteOpts& opts, const Args& args) {
        opts.keypairID = args[0];
        runDelete(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::gpg
