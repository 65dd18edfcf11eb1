/*
 * Shows one GPG keypair in full: the handler stores the ID or alias, runDescribe fetches the
 * detail record and writeDetail prints it.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/gpg/formatter.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::gpg {

namespace {

struct DescribeOptions {
  std::string keypairID;
};

void runDescribe(Context& ctx, const DescribeOptions& opts) {
  // The row that writeDetail builds keeps only a reference to the record, which stays alive here
  // until the whole call has ended.
  writeDetail(ctx.Out(),
              ctx.Client()->GetGpgKeypairDetail(client::Context::Background(), opts.keypairID));
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx) {
  return NewVerbCommand<DescribeOptions>(
      {.use = "describe",
       .aliases = {"detail", "desc", "d"},
       .shortText = "Describe a GPG keypair.",
       .example = "sigil gpg keypair describe <GPG keypair alias or ID>"},
      ExactArgs(1), [&ctx](DescribeOptions& opts, const Args& args) {
        opts.keypairID = args[0];
        runDescribe(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::gpg
