/*
 * Implements `keypair describe`: the single argument becomes the keypair ID, the service is asked
 * for that keypair, and the result is printed in the raw format.
 */
#include <string>

#include "cli/command/commands.hpp"
#include "cli/command/keypair/formatter.hpp"
#include "cli/command/keypair/keypair.hpp"
#include "client/context.hpp"

namespace keyvera::cli::command::keypair {

namespace {

struct DescribeOptions {
  std::string keypairId;
};

void runDescribe(Context& ctx, const DescribeOptions& opts) {
  const api::types::Keypair keypair =
      ctx.Client()->GetKeypair(client::Context::Background(), opts.keypairId);
  // The formatter works on lists, so the keypair goes in as a list of one.
  FormatWrite(ctx.Out(), NewFormat("raw"), {keypair});
}

}  // namespace

std::unique_ptr<cmdline::Command> newDescribeCommand(Context& ctx) {
  return NewVerbCommand<DescribeOptions>(
      {.use = "describe KEYPAIR-ID", .aliases = {"desc"}, .shortText = "Describe a keypair"},
      ExactArgs(1), [&ctx](DescribeOptions& opts, const Args& args) {
        // `ExactArgs(1)` is what makes reading the first argument valid here.
        opts.keypairId = args[0];
        runDescribe(ctx, opts);
      });
}

}  // namespace keyvera::cli::command::keypair
